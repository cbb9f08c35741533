/*
 * Turns an error code into message text that is never empty, even without a platform description.
 */
#include "core/system_error.h"

#include "core/platform.h"

std::string SystemErrorText(int code) {
  std::string text = platform::ErrorDescription(code);
  return text.empty() ? "Unknown error code (" + std::to_string(code) + ")" : text;
}
