#include "loopback_backend.h"
