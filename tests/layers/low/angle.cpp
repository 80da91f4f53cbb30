// System headers pass; one of ours in angle brackets is held to the rule as well.
#include <sys/stat.h>
#include <vector>
#include <high/b.h>
