#include "backend_client.h"
