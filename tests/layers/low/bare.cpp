// A bare name: which folder it is in does not show.
#include "a.h"
