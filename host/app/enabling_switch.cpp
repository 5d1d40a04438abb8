/*
 * Finds which switch change would enable a disabled element. It lists the node's described
 * elements and builds every other setting of each visible Bool element and each Int32 element with
 * a cycle of choices. It then tries each change alone, then each pair on two different elements.
 * Each try sets the values, describes the node again and puts the old values back. The phrase of
 * the first change that leaves the element enabled is the answer.
 */
#include "enabling_switch.h"

#include <optional>
#include <vector>

#include "attributes.h"

namespace app {
namespace {

struct Change {
  Int32 id = 0;
  GeData value;
  std::string phrase;
};

std::string SwitchName(const host::DescribedElement& e) {
  return e.label + (e.symbol.empty() ? "" : " (" + e.symbol + ")");
}

// Every other setting of each switch the attribute manager shows.
std::vector<Change> SwitchChanges(const std::vector<host::DescribedElement>& elements, Int32 id) {
  std::vector<Change> changes;
  for (const host::DescribedElement& e : elements) {
    // The element being enabled is never one of its own switches; hidden elements and ones without
    // a value offer no change.
    if (e.id == id || e.hidden || !e.value) continue;
    if (e.dtype == DTYPE_BOOL) {
      // A Bool has one other setting, the opposite of its current value; the phrase says the new
      // state.
      const bool on = !e.value->GetBool();
      changes.push_back({e.id, GeData(on), SwitchName(e) + (on ? " on" : " off")});
      continue;
    }
    const GeData* cycle = e.properties.GetDataPointer(DESC_CYCLE);
    const BaseContainer* choices = cycle ? cycle->GetContainer() : nullptr;
    // Only Int32 elements whose DESC_CYCLE entry holds a container of choices count; every other
    // type is skipped.
    if (e.dtype != DTYPE_LONG || !choices) continue;
    for (Int32 i = 0; i < choices->GetCount(); ++i) {
      const Int32 choice = choices->GetIndexId(i);
      // The current choice is no change. With choice ids 0, 1, 2 and value 1, the changes are to 0
      // and to 2.
      if (choice == e.value->GetInt32()) continue;
      changes.push_back({e.id, GeData(choice),
                         SwitchName(e) + " set to " + std::to_string(choice) + " " +
                             choices->GetString(choice).GetStdString()});
    }
  }
  return changes;
}

std::optional<host::DescribedElement> Shown(BaseList2D* node, Int32 id) {
  std::vector<host::DescribedElement> elements;
  std::string error;
  if (!host::DescribeNode(node, elements, error)) return std::nullopt;
  for (const host::DescribedElement& e : elements) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

// Whether the changes enable the element; the node's values are put back either way.
bool Enables(BaseList2D* node, Int32 id, const std::vector<const Change*>& changes) {
  std::vector<GeData> before(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    node->GetParameter(DescID(changes[i]->id), before[i], DESCFLAGS_GET::NONE);
    node->SetParameter(DescID(changes[i]->id), changes[i]->value, DESCFLAGS_SET::NONE);
  }
  const std::optional<host::DescribedElement> shown = Shown(node, id);
  // Values are put back in reverse order, so a parameter set twice ends with the value saved
  // before the first set.
  for (size_t i = changes.size(); i-- > 0;) node->SetParameter(DescID(changes[i]->id), before[i], DESCFLAGS_SET::NONE);
  // A failed description, or the element missing from it, counts as not enabled.
  return shown && shown->enabled;
}

}  // namespace

std::string EnablingChange(BaseList2D* node, Int32 id) {
  std::vector<host::DescribedElement> elements;
  std::string error;
  if (!host::DescribeNode(node, elements, error)) return {};
  const std::vector<Change> changes = SwitchChanges(elements, id);
  for (const Change& change : changes) {
    if (Enables(node, id, {&change})) return change.phrase + " enables it";
  }
  for (size_t a = 0; a < changes.size(); ++a) {
    for (size_t b = a + 1; b < changes.size(); ++b) {
      // Two changes of the same element cannot both hold, so such pairs are skipped; n changes
      // give at most n(n-1)/2 tries.
      if (changes[a].id != changes[b].id && Enables(node, id, {&changes[a], &changes[b]}))
        return changes[a].phrase + " and " + changes[b].phrase + " enable it";
    }
  }
  return {};
}

}  // namespace app
