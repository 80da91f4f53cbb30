// A lower layer that reaches up.
#include "high/b.h"
