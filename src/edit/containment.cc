/*
 * Searches the arrays and dictionaries below a container for one value, matching by pointer and
 * not by content. Containers wait on a stack and leaves are only compared, so nesting depth uses
 * heap and not call stack. The search ends at the first match or when the stack runs empty.
 */
#include "edit/containment.h"

#include <unordered_set>
#include <vector>

namespace plisted {

namespace {

bool IsContainer(QvTypeRef value) {
  QvTypeID type = QvGetTypeID(value);
  return type == QvArrayGetTypeID() || type == QvDictionaryGetTypeID();
}

}  // namespace

bool ContainerHoldsValue(QvTypeRef container, QvTypeRef target) {
  if (container == nullptr || target == nullptr || !IsContainer(container)) return false;
  std::vector<QvTypeRef> pending{container};
  // Holds each container ever queued, the start included, so a shared one is not walked twice and
  // a cycle could not loop forever.
  std::unordered_set<QvTypeRef> seen{container};
  // Returns true when child is the target; queues unseen containers.
  auto visit = [&](QvTypeRef child) {
    if (child == target) return true;
    if (IsContainer(child) && seen.insert(child).second) pending.push_back(child);
    return false;
  };
  while (!pending.empty()) {
    QvTypeRef current = pending.back();
    pending.pop_back();
    if (QvGetTypeID(current) == QvArrayGetTypeID()) {
      QvIndex count = QvArrayGetCount(current);
      for (QvIndex i = 0; i < count; ++i) {
        if (visit(QvArrayGetValueAtIndex(current, i))) return true;
      }
    } else {
      QvIndex slots = DictionarySlotCount(current);
      for (QvIndex i = 0; i < slots; ++i) {
        QvStringRef key = nullptr;
        QvTypeRef value = nullptr;
        // value is still null when a slot gives no pair, so the result is tested before visit uses
        // it.
        if (DictionaryGetSlot(current, i, &key, &value) && visit(value)) return true;
      }
    }
  }
  return false;
}

}  // namespace plisted
