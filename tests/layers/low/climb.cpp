// A path that starts in its own folder and climbs out of it with "..".
#include "low/../high/b.h"
