/*
 * Turns a failed value conversion into one line on standard error, chosen by the requested type.
 * The conversion leaves no reason behind, so dates and strings are examined again here to find it.
 * A null text for a date or string, and any bool or data failure, leaves the switch for the shared
 * last message.
 */
#include "edit/conversion_failure.h"

#include <cstdio>
#include <cstring>

#include "command/command.h"
#include "platform/value.h"
#include "tree/value_text.h"

namespace plisted {

void ReportConversionFailure(const char* commandName, uint32_t propertyType, const char* text) {
  switch (propertyType) {
    case kPropertyTypeReal:
    case kPropertyTypeInteger:
      return;  // "Unrecognized ... Format" is printed by the conversion
    case kPropertyTypeDate: {
      if (text == nullptr) break;
      QvAbsoluteTime at = 0;
      // Read again only for the outcome; the time stored in at is not used.
      const DateReading reading = GetAbsoluteTimeFromString(text, &at);
      if (reading == kDateAtReferenceInstant) {
        std::fprintf(stderr,
                     "%s: Date Is The Reference Instant, Which This Form Cannot Give; "
                     "Use 2001-01-01T00:00:00Z\n",
                     commandName);
      } else if (reading == kDateRead) {
        // The text reads as a good date, so the failure lay in making the value and not in what
        // was typed.
        std::fprintf(stderr, "%s: Internal Error Occurred\n", commandName);
      }
      return;  // an unrecognized text: "Unrecognized Date Format" was printed
    }
    case kPropertyTypeString:
      if (text == nullptr) break;
      // For example, a string holding a lone 0xFF byte given to Add prints "Add: Value Is Not
      // Valid UTF-8".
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
