// Helpers for writing files.
#pragma once

#include <cstddef>

// Writes n bytes to fd, retrying short writes; false on any failure.
bool WriteAll(int fd, const char* p, size_t n);
