#include "edit/deep_copy.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace plisted {

namespace {

bool IsArray(QvTypeRef value) { return QvGetTypeID(value) == QvArrayGetTypeID(); }
bool IsDictionary(QvTypeRef value) { return QvGetTypeID(value) == QvDictionaryGetTypeID(); }

}  // namespace

QvTypeRef CreateContainerDeepCopy(QvTypeRef value) {
  if (value == nullptr) return nullptr;
  if (!IsArray(value) && !IsDictionary(value)) return QvRetain(value);

  // copies maps each original container to its (owned) new one; pending holds
  // the pairs whose new container still has to be filled.
  std::unordered_map<QvTypeRef, QvTypeRef> copies;
  std::vector<std::pair<QvTypeRef, QvTypeRef>> pending;
  auto copyOf = [&](QvTypeRef original) -> QvTypeRef {
    if (!IsArray(original) && !IsDictionary(original)) return original;
    auto found = copies.find(original);
    if (found != copies.end()) return found->second;
    QvTypeRef fresh = IsArray(original) ? QvArrayCreateMutable(0) : QvDictionaryCreateMutable(0);
    copies.emplace(original, fresh);
    pending.emplace_back(original, fresh);
    return fresh;
  };

  QvTypeRef top = copyOf(value);
  while (!pending.empty()) {
    auto [original, fresh] = pending.back();
    pending.pop_back();
    if (IsArray(original)) {
      QvIndex count = QvArrayGetCount(original);
      for (QvIndex i = 0; i < count; ++i) {
        QvArrayAppendValue(fresh, copyOf(QvArrayGetValueAtIndex(original, i)));
      }
    } else {
      QvIndex slots = DictionarySlotCount(original);
      for (QvIndex i = 0; i < slots; ++i) {
        QvStringRef key = nullptr;
        QvTypeRef child = nullptr;
        if (DictionaryGetSlot(original, i, &key, &child)) {
          QvDictionaryAddValue(fresh, key, copyOf(child));
        }
      }
    }
  }
  // Every new container but the top is now held by its parent copy.
  for (auto& [original, fresh] : copies) {
    if (fresh != top) QvRelease(fresh);
  }
  return top;
}

}  // namespace plisted
