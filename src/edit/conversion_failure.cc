#include "edit/conversion_failure.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "command/command.h"
#include "platform/value.h"

namespace plisted {

namespace {

// Whether one of the date forms the conversion reads matches the text (the
// same formats, in the same order). A match that gave no date can only be the
// reference instant, which the conversion cannot tell from a failure.
bool MatchesDateForm(const char* text) {
  static const char* const kForms[] = {"%a %b %d %H:%M:%S %Z %Y", "%c", "%D"};
  struct tm fields;
  std::memset(&fields, 0, sizeof fields);
  for (const char* form : kForms) {
    if (strptime(text, form, &fields) != nullptr) return true;
  }
  return false;
}

}  // namespace

void ReportConversionFailure(const char* commandName, uint32_t propertyType, const char* text) {
  switch (propertyType) {
    case kPropertyTypeReal:
    case kPropertyTypeInteger:
      return;  // "Unrecognized ... Format" is printed by the conversion
    case kPropertyTypeDate:
      if (text == nullptr) break;
      if (MatchesDateForm(text)) {
        std::fprintf(stderr, "%s: Date Is Out Of Range\n", commandName);
      }
      return;  // otherwise "Unrecognized Date Format" was printed
    case kPropertyTypeString:
      if (text == nullptr) break;
      if (!IsValidUTF8(text, std::strlen(text))) {
        std::fprintf(stderr, "%s: Value Is Not Valid UTF-8\n", commandName);
      } else {
        std::fprintf(stderr, "%s: Internal Error Occurred\n", commandName);
      }
      return;
    case kPropertyTypeBool:
    case kPropertyTypeData:
      break;
    default:
      std::fprintf(stderr, "%s: Internal Error Occurred\n", commandName);
      return;
  }
  // Only a text that is absent altogether (an unclosed quote) is left here.
  std::fprintf(stderr, "%s: Value Is Missing\n", commandName);
}

}  // namespace plisted
