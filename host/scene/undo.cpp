// A document's selection and undo: groups of steps that one undo reverts.
#include <functional>

#include "host.h"
#include "undo.h"

namespace {

// Visits op, then its children depth first, then its following siblings, so a hierarchy A{B{C}}, D
// is visited A, B, C, D.
void ForEachObject(BaseObject* op, const std::function<void(BaseObject*)>& visit) {
  for (; op; op = op->GetNext()) {
    visit(op);
    ForEachObject(op->GetDown(), visit);
  }
}

// Visits each tag of every object in that same order, an object's tags from first to last before
// the tags of its children.
void ForEachTag(BaseObject* first, const std::function<void(BaseTag*)>& visit) {
  ForEachObject(first, [&](BaseObject* op) {
    for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) visit(tag);
  });
}

// Node uids are never reused, so a step whose node is gone resolves to nothing.
BaseList2D* Resolve(Int64 uid, const BaseDocument* doc) { return ResolveLink(LinkRef{uid}, doc); }

// A step whose node no longer resolves is skipped. A New step frees the node created inside the
// group, a Change step writes back the captured state, and a Bits step only resets the flag bits
// saved before a selection change.
void Revert(const UndoStep& step, const BaseDocument* doc) {
  BaseList2D* node = Resolve(step.uid, doc);
  if (!node) return;
  switch (step.kind) {
    case UndoStep::Kind::New:
      BaseList2D::Free(node);
      break;
    case UndoStep::Kind::Change:
      NodeAccess::Restore(*node, step.state);
      break;
    case UndoStep::Kind::Bits:
      node->SetAllBits(step.state.bits);
      break;
  }
}

}  // namespace

// Copies the container, name and bits of any node, and the matrix, rotation and both modes only
// when the node is a BaseObject, marking the state so Restore knows they were taken.
NodeAccess::NodeState NodeAccess::Capture(const BaseList2D& node) {
  NodeState state;
  state.bc = node.bc_;
  state.name = node.name_;
  state.bits = node.bits_;
  if (auto op = dynamic_cast<const BaseObject*>(&node)) {
    state.object = true;
    state.ml = op->ml_;
    state.rot = op->rot_;
    state.renderMode = op->renderMode_;
    state.editorMode = op->editorMode_;
  }
  return state;
}

// Object fields are written back only when the node is a BaseObject and the state was captured
// from one, so a state taken from a tag leaves an object's matrix untouched.
void NodeAccess::Restore(BaseList2D& node, const NodeState& state) {
  node.bc_ = state.bc;
  node.name_ = state.name;
  node.bits_ = state.bits;
  auto op = dynamic_cast<BaseObject*>(&node);
  if (op && state.object) {
    op->ml_ = state.ml;
    op->rot_ = state.rot;
    op->renderMode_ = state.renderMode;
    op->editorMode_ = state.editorMode;
  }
}

// ---- Selection -------------------------------------------------------------------------

BaseObject* BaseDocument::GetActiveObject() const {
  // Keeps the first active object in traversal order; the walk still visits the rest of the
  // hierarchy.
  BaseObject* active = nullptr;
  ForEachObject(GetFirstObject(), [&](BaseObject* op) {
    if (!active && op->GetBit(BIT_ACTIVE)) active = op;
  });
  return active;
}

BaseTag* BaseDocument::GetActiveTag() const {
  BaseTag* active = nullptr;
  ForEachTag(GetFirstObject(), [&](BaseTag* tag) {
    if (!active && tag->GetBit(BIT_ACTIVE)) active = tag;
  });
  return active;
}

namespace {

// Sets or clears the active bit, recording the old bits while an undo group is open.
void MarkActive(UndoHistory& undo, BaseList2D* node, bool active) {
  // No step is recorded for a node whose bit already has the wanted value, so a group holds only
  // real selection changes.
  if (node->GetBit(BIT_ACTIVE) == active) return;
  if (undo.depth > 0) {
    UndoStep step{UndoStep::Kind::Bits, node->GetUniqueId(), {}};
    // All bits are saved, not just BIT_ACTIVE, because Revert puts them back with SetAllBits.
    step.state.bits = node->GetAllBits();
    undo.open.push_back(std::move(step));
  }
  if (active) {
    node->SetBit(BIT_ACTIVE);
  } else {
    node->DelBit(BIT_ACTIVE);
  }
}

}  // namespace

void BaseDocument::SetActiveObject(BaseObject* op, Int32 mode) {
  // SELECTION_NEW first clears every other object's active bit; op itself is skipped so that, if
  // it was already active, no step is recorded for it.
  if (mode == SELECTION_NEW) {
    ForEachObject(GetFirstObject(), [&](BaseObject* other) {
      if (other != op) MarkActive(*undo_, other, false);
    });
  }
  // SELECTION_SUB clears op's bit and every other mode sets it; a null op with SELECTION_NEW just
  // clears the selection.
  if (op) MarkActive(*undo_, op, mode != SELECTION_SUB);
}

void BaseDocument::SetActiveTag(BaseTag* tag, Int32 mode) {
  if (mode == SELECTION_NEW) {
    ForEachTag(GetFirstObject(), [&](BaseTag* other) {
      if (other != tag) MarkActive(*undo_, other, false);
    });
  }
  if (tag) MarkActive(*undo_, tag, mode != SELECTION_SUB);
}

// ---- Undo ------------------------------------------------------------------------------

Bool BaseDocument::StartUndo() {
  // Groups nest: only the EndUndo that brings depth back to zero closes the group.
  ++undo_->depth;
  return true;
}

Bool BaseDocument::AddUndo(UNDOTYPE type, BaseList2D* node) {
  // Outside a group, or with no node, nothing is recorded; types other than NEWOBJ and CHANGE also
  // return false.
  if (undo_->depth == 0 || !node) return false;
  switch (type) {
    case UNDOTYPE::NEWOBJ:
      // No state is kept: undoing a new node frees it.
      undo_->open.push_back({UndoStep::Kind::New, node->GetUniqueId(), {}});
      return true;
    case UNDOTYPE::CHANGE:
      undo_->open.push_back({UndoStep::Kind::Change, node->GetUniqueId(), NodeAccess::Capture(*node)});
      return true;
  }
  return false;
}

Bool BaseDocument::EndUndo() {
  // An EndUndo without a matching StartUndo leaves the history untouched.
  if (undo_->depth == 0) return false;
  // A group with no steps is dropped, so DoUndo never spends a call on an empty group.
  if (--undo_->depth == 0 && !undo_->open.empty()) {
    undo_->groups.push_back(std::move(undo_->open));
    // The moved-from vector is only valid but unspecified, so it is cleared for the next group to
    // start empty.
    undo_->open.clear();
  }
  return true;
}

Bool BaseDocument::DoUndo() {
  if (undo_->groups.empty()) return false;
  // Steps are stored oldest first; reverting newest first matters when one node has several steps:
  // Change steps capturing A and then B restore B, then A, leaving the node as it was before the
  // group.
  const std::vector<UndoStep> group = std::move(undo_->groups.back());
  undo_->groups.pop_back();
  // Newest step first.
  for (auto step = group.rbegin(); step != group.rend(); ++step) Revert(*step, this);
  return true;
}
