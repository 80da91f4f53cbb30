// What the command line and the Python module see of the engine: the options a run is
// asked with, read from their words alike for both, the value a table's text reads back as, and the runs: a profile file, rows for
// a program (format/rows.h), or records held in memory. Everything below is the engine's own.
#pragma once

#include "format/rows.h"
#include "format/values.h"
#include "model/option_words.h"
#include "model/options.h"
#include "run/profile.h"
