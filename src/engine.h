// What the command line and the Python module see of the engine: the options a run is
// asked with, and the runs: a profile file, binary rows for a program, or records held in
// memory. Everything below is the engine's own.
#pragma once

#include "model/options.h"
#include "run/profile.h"
