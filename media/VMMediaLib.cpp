#include "VMMediaLib.h"
