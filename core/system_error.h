// The system's own text for an error code.
#pragma once

#include <string>

// The description of an error code as the system gives it; "Unknown error code (N)" without one.
std::string SystemErrorText(int code);
