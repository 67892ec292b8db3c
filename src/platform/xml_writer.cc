// Placeholder until the writer lands.
#include "platform/xml_writer.h"
bool WriteXmlPropertyList(QvTypeRef, std::string*) { return false; }
