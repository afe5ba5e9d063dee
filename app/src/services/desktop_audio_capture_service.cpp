#include "desktop_audio_capture_service.h"
