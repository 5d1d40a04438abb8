// Host-internal access to the private parts of the SDK node classes: list heads, list links,
// plug-in data and the per-class storage the host keeps inside nodes.
#pragma once

#include <memory>
#include <utility>

#include "c4d.h"

// The top level of one list. It owns the first node (which owns the next, and so on) and
// knows the node the list hangs on: the document for objects, render data and shaders, the
// object for its tags, the render data for its video posts.
struct ListHead {
  explicit ListHead(GeListNode* o) : owner(o) {}
  GeListNode* owner;
  std::unique_ptr<GeListNode> first;
};

struct NodeAccess {
  // Constructs a node of a class whose constructor is protected.
  template <class T, class... Args>
  static T* New(Args&&... args) {
    return new T(std::forward<Args>(args)...);
  }

  static ListHead* Head(const GeListNode* n) { return n->head_; }
  // The topmost parent of n (n itself without one).
  static const GeListNode* Top(const GeListNode* n) {
    while (n->up_) n = n->up_;
    return n;
  }
  static ListHead& Tags(BaseObject* op) { return *op->tags_; }
  static ListHead& VideoPosts(RenderData* rd) { return *rd->videoPosts_; }
  static ListHead& Objects(BaseDocument* doc) { return *doc->objects_; }
  static ListHead& RenderDatas(BaseDocument* doc) { return *doc->renderData_; }
  static ListHead& Shaders(BaseDocument* doc) { return *doc->shaders_; }

  // Inserts a node as the first one of a list's top level (removing it from any list first).
  static void InsertFirst(ListHead& head, GeListNode* n);
  // After pred when pred is in that list's top level, else first.
  static void InsertAfterOrFirst(ListHead& head, GeListNode* n, GeListNode* pred);

  // The pointer that owns n (its predecessor's, its parent's or its list head's); null for
  // a free node.
  static std::unique_ptr<GeListNode>* OwnerSlot(GeListNode* n);
  // Links a node that is in no list first into slot, or after pred.
  static void LinkFirst(GeListNode* n, std::unique_ptr<GeListNode>& slot, GeListNode* up, ListHead* head);
  static void LinkAfter(GeListNode* n, GeListNode* pred);
  // True when n is ancestor or lies below it.
  static bool Within(const GeListNode* ancestor, const GeListNode* n);

  // Hands plug-in data to its node; the node owns it from then on.
  static void Attach(GeListNode* node, NodeData* data) {
    data->node_ = node;
    node->data_.reset(data);
  }
  // Calls NodeData::Free of the node and of everything it holds (children, tags, video
  // posts) and drops the data, while every node is still whole.
  static void ReleaseTree(GeListNode* n);
  // Calls NodeData::Free of one node and drops its data.
  static void ReleaseData(GeListNode* n);
  // Releases the plug-in data of a whole list, then deletes its nodes.
  static void ClearList(ListHead& head);

  // A node held by another node outside any list: a document's view, a view's camera.
  static void SetHolder(const BaseList2D* node, GeListNode* holder);
  static GeListNode* Holder(const GeListNode* node);

  // Copies what a clone keeps: container, name, bits (and for objects the placement).
  static void CopyNode(const BaseList2D& src, BaseList2D& dst);

  // What a clone keeps, held apart from any node: an undo step's record of a change.
  struct NodeState {
    BaseContainer bc;
    String name;
    Int32 bits = 0;
    bool object = false;
    Matrix ml;
    Vector rot;
    Int32 renderMode = MODE_UNDEF;
    Int32 editorMode = MODE_UNDEF;
  };
  static NodeState Capture(const BaseList2D& node);
  static void Restore(BaseList2D& node, const NodeState& state);
};
