#include "fake_capture_host.h"
