#include "engine/core/value.h"
