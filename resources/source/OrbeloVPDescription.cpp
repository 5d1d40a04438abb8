// The video post in the attribute manager: hiding and opening its groups, the enabling, the
// header and cube-layout preview images, the version text and the reactions to changes.
#include <string>

#include "DescriptionHelpers.h"
#include "OrbeloIds.h"
#include "OrbeloTagParams.h"
#include "OrbeloVP.h"
#include "OrbeloVPParams.h"
#include "utilities.h"

namespace {

#ifdef ORBELO_LEGACY_API
// The legacy build shows a different header image; DescriptionMessage loads it from the resource
// folder when the header bitmap is asked for.
constexpr const char* kHeaderImage = "header.png";
#else
constexpr const char* kHeaderImage = "header2.png";
#endif

// Assumes every node passed in is a BaseList2D; the cast is not checked.
BaseContainer* DataOf(GeListNode* node) { return static_cast<BaseList2D*>(node)->GetDataInstance(); }

// Both ends are inclusive, so ORBELOVP_LAYOUT_CELL_LAST is itself a cell.
Bool IsLayoutCell(Int32 id) { return id >= ORBELOVP_LAYOUT_CELL && id <= ORBELOVP_LAYOUT_CELL_LAST; }

// Inclusive on both ends: IsBetween(3, 1, 3) is true.
Bool IsBetween(Int32 v, Int32 low, Int32 high) { return v >= low && v <= high; }

// Reached from two places: a user click on the header bitmap and the website command button.
void OpenWebPage() { GeOpenHTML(String(ORBELO_WEB_PAGE)); }

// A bitmap loaded from the resource folder; a file that does not load leaves it empty.
BaseBitmap* ResourceBitmap(const char* name) {
  BaseBitmap* bmp = BaseBitmap::Alloc();
  if (bmp) bmp->Init(GeGetPluginResourcePath() + Filename(name), -1);
  return bmp;
}

// The rule of one element; true for every element without one.
Bool IsEnabledByRule(const BaseContainer& data, Int32 id, const BaseContainer* tagData) {
  // The three values that most rules test are read once, before the switch.
  const Int32 output = data.GetInt32(ORBELOVP_STEREO_OUTPUT);
  const Int32 layout = data.GetInt32(ORBELOVP_CUBE_LAYOUT);
  const Bool overlay = data.GetBool(ORBELOVP_OVERLAY);
  switch (id) {
    case ORBELOVP_MASK_FILE:
      return data.GetInt32(ORBELOVP_OUTSIDE_MODE) == ORBELOVP_OUTSIDE_MASK;
    case ORBELOVP_SHOW_INFO:
    case ORBELOVP_SHOW_TIMECODE:
    case ORBELOVP_SHOW_FRAME:
    case ORBELOVP_SHOW_CREDITS:
    case ORBELOVP_TEXT_SIZE:
    case ORBELOVP_LOGO_MODE:
      return overlay;
    case ORBELOVP_CREDITS_TEXT:
      return overlay && data.GetBool(ORBELOVP_SHOW_CREDITS);
    case ORBELOVP_LOGO_FILE:
      return data.GetInt32(ORBELOVP_LOGO_MODE) == ORBELOVP_LOGO_USER;
    case ORBELOVP_VALUE:
      return data.GetBool(ORBELOVP_SWITCH);
    case ORBELOVP_STEREO_SHIFT:
      // With no tag found, the shift stays enabled; only a tag whose projection is the fisheye
      // disables it.
      return !tagData || tagData->GetInt32(ORBELOTAG_PROJECTION) != ORBELOTAG_PROJECTION_FISH;
    case ORBELOVP_SWAP_EYES:
      return output != ORBELOVP_STEREO_SINGLE_EYE;
    case ORBELOVP_SINGLE_EYE:
      return output == ORBELOVP_STEREO_SINGLE_EYE;
    case ORBELOVP_ANAGLYPH_METHOD:
      return output == ORBELOVP_STEREO_ANAGLYPH;
    case ORBELOVP_ANAGLYPH_SCHEME:
      // The scheme matters only for method 0, and the gamma only for scheme 3 of that method,
      // which is the same condition the merge uses before applying gamma.
      return output == ORBELOVP_STEREO_ANAGLYPH && data.GetInt32(ORBELOVP_ANAGLYPH_METHOD) == 0;
    case ORBELOVP_ANAGLYPH_GAMMA:
      return output == ORBELOVP_STEREO_ANAGLYPH && data.GetInt32(ORBELOVP_ANAGLYPH_SCHEME) == 3;
    case ORBELOVP_SBS_ORIENTATION:
      return output == ORBELOVP_STEREO_SIDE_BY_SIDE || output == ORBELOVP_STEREO_INTERLACED;
    case ORBELOVP_FLIP_LEFT_X:
    case ORBELOVP_FLIP_LEFT_Y:
    case ORBELOVP_FLIP_RIGHT_X:
    case ORBELOVP_FLIP_RIGHT_Y:
      return output == ORBELOVP_STEREO_SIDE_BY_SIDE;
    case ORBELOVP_INTERLACE:
      return output == ORBELOVP_STEREO_INTERLACED;
    case ORBELOVP_CUBE_FACE:
      return layout == ORBELOVP_LAYOUT_SINGLE_FACE;
    case ORBELOVP_CROSS_ROTATION:
      return layout == ORBELOVP_LAYOUT_CROSS_HORIZONTAL || layout == ORBELOVP_LAYOUT_CROSS_VERTICAL;
    case ORBELOVP_TIME_OFFSET:
      // Enabled when the overlay is on and at least one of the timecode or the frame number is
      // shown.
      return overlay && (data.GetBool(ORBELOVP_SHOW_TIMECODE) || data.GetBool(ORBELOVP_SHOW_FRAME));
    default:
      // Uses the same layout range that GetDDescription uses to hide the face-slot group, so a
      // slot is enabled exactly when its group is shown.
      if (IsBetween(id, ORBELOVP_FACE_SLOT, ORBELOVP_FACE_SLOT + ORBELOVP_FACE_SLOT_COUNT - 1))
        return IsBetween(layout, ORBELOVP_LAYOUT_STRIP_6X1, ORBELOVP_LAYOUT_GRID_2X3);
      return true;
  }
}

}  // namespace

Bool OrbeloVP::GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) {
  // If the base description does not load, nothing is hidden or opened and the call fails.
  if (!description->LoadDescription(node->GetType())) return false;
  const BaseContainer& data = *DataOf(node);
  const Int32 output = data.GetInt32(ORBELOVP_STEREO_OUTPUT);
  // Each stereo group is hidden unless the output matches it, so at most one of these four groups
  // shows.
  HideElement(description, ORBELOVP_GROUP_SEPARATE, output != ORBELOVP_STEREO_SINGLE_EYE);
  HideElement(description, ORBELOVP_GROUP_ANAGLYPH, output != ORBELOVP_STEREO_ANAGLYPH);
  HideElement(description, ORBELOVP_GROUP_SBS, output != ORBELOVP_STEREO_SIDE_BY_SIDE);
  HideElement(description, ORBELOVP_GROUP_INTERLACE, output != ORBELOVP_STEREO_INTERLACED);

  CameraSearch search;
  // The groups are opened or closed only when a camera tag is found; without one, they keep
  // whatever open state they had.
  FindCameraAndTag(nullptr, &search);
  if (search.tagData) {
    const Int32 projection = search.tagData->GetInt32(ORBELOTAG_PROJECTION);
    auto open = [description](Int32 group, Bool on) {
      // The open property takes -1 to open the group and 0 to close it.
      SetElementProperty(description, group, HOST_DESC_GROUP_OPEN, GeData(Int32(on ? -1 : 0)));
    };
    open(ORBELOVP_GROUP_FISH, projection == ORBELOTAG_PROJECTION_FISH);
    open(ORBELOVP_GROUP_CUBE, projection == ORBELOTAG_PROJECTION_CUBEMAP);
    BaseDocument* doc = node->GetDocument();
    // With no document or no active render data, the stereo group's open state is left unchanged.
    if (RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr)
      open(ORBELOVP_GROUP_STEREO, rd->GetDataInstance()->GetBool(HOST_RENDER_STEREO));
  }

  const Int32 layout = data.GetInt32(ORBELOVP_CUBE_LAYOUT);
  HideElement(description, ORBELOVP_CUBE_FACE, layout != ORBELOVP_LAYOUT_SINGLE_FACE);
  HideElement(description, ORBELOVP_CROSS_ROTATION,
              layout != ORBELOVP_LAYOUT_CROSS_HORIZONTAL && layout != ORBELOVP_LAYOUT_CROSS_VERTICAL);
  HideElement(description, ORBELOVP_GROUP_FACE_SLOTS, !IsBetween(layout, ORBELOVP_LAYOUT_STRIP_6X1, ORBELOVP_LAYOUT_GRID_2X3));
  // Cells run six to a row, so a cell's row is its offset divided by 6. For example, with
  // layoutSize.y of 2, offset 12 is row 2 and is hidden.
  for (Int32 id = ORBELOVP_LAYOUT_CELL; id <= ORBELOVP_LAYOUT_CELL_LAST; ++id)
    HideElement(description, id, (id - ORBELOVP_LAYOUT_CELL) / 6 >= Int32(layoutSize.y));
  // This element is hidden unconditionally, whatever the settings.
  HideElement(description, ORBELOVP_HIDDEN, true);
#ifndef ORBELO_LEGACY_API
  SetElementProperty(description, ORBELOVP_HEADER, BITMAPBUTTON_FORCE_SIZE, GeData(Int32(400)));
  SetElementProperty(description, ORBELOVP_HEADER, BITMAPBUTTON_FORCE_SIZE_Y, GeData(Int32(30)));
#endif
  // Marks the description as loaded before the base class adds its own elements.
  flags = flags | DESCFLAGS_DESC::LOADED;
  return VideoPostData::GetDDescription(node, description, flags);
}

Bool OrbeloVP::GetDEnabling(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_ENABLE flags,
                            const BaseContainer* itemdesc) {
  // A fresh lookup: the stored tag may be gone, and the members belong to the render.
  const CameraSearch search = id.GetFirstId() == ORBELOVP_STEREO_SHIFT ? SearchCameraAndTag(nullptr) : CameraSearch();
  // An element is enabled only when both its own rule and the base class allow it.
  return IsEnabledByRule(*DataOf(node), id.GetFirstId(), search.tagData) &&
         VideoPostData::GetDEnabling(node, id, t, flags, itemdesc);
}

Bool OrbeloVP::GetDParameter(GeListNode* node, const DescID& id, GeData& t, DESCFLAGS_GET& flags) {
  const Int32 i = id.GetFirstId();
  if (i == ORBELOVP_HEADER || IsLayoutCell(i)) {
    // The header and the layout cells become bitmap buttons; their images are supplied later
    // through MSG_DESCRIPTION_GETBITMAP.
    t = GeData(BitmapButtonData(BitmapButtonStruct(static_cast<BaseList2D*>(node), id, 0)));
    flags = flags | DESCFLAGS_GET::PARAM_GET;
  } else if (i == ORBELOVP_VERSION) {
    // The version text is rebuilt on every read and is never stored in the container.
    t = GeData(String("Version ") + String(ORBELO_VERSION) + String(" build ") + String(ORBELO_BUILD));
    flags = flags | DESCFLAGS_GET::PARAM_GET;
  }
  return VideoPostData::GetDParameter(node, id, t, flags);
}

Bool OrbeloVP::SetDParameter(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_SET& flags) {
  // Only a user's click opens the page; parameter sets made by code do not.
  if (id.GetFirstId() == ORBELOVP_HEADER && (flags & DESCFLAGS_SET::USERINTERACTION)) {
#ifndef ORBELO_LEGACY_API
    ConsolePrint("CLICKED ON HEADER BITMAP! flags [%d]", Int32(flags));
#endif
    OpenWebPage();
  }
  return VideoPostData::SetDParameter(node, id, t, flags);
}

Bool OrbeloVP::DescriptionMessage(GeListNode* node, Int32 type, void* data) {
  // Every branch checks data for null before casting it.
  if (type == MSG_DESCRIPTION_COMMAND && data) {
    if (static_cast<const DescriptionCommand*>(data)->_descId.GetFirstId() == ORBELOVP_WEBSITE) OpenWebPage();
  } else if (type == MSG_DESCRIPTION_POSTSETPARAMETER && data) {
    const DescID* descid = static_cast<const DescriptionPostSetValue*>(data)->descid;
    // A missing descid reads as 0.
    const Int32 id = descid ? descid->GetFirstId() : 0;
    // With update set, the tag gets an update message and an event is queued. Otherwise the tag's
    // description is only marked dirty.
    auto refreshTag = [this](Bool update) {
      CameraSearch search;
      FindCameraAndTag(nullptr, &search);
      if (!search.tag) return;
      if (update) {
        search.tag->Message(HOST_MSG_UPDATE);
        EventAdd(0);
      } else {
        search.tag->SetDirty(DIRTYFLAGS::DESCRIPTION);
      }
    };
    if (id == ORBELOVP_SWITCH || id == ORBELOVP_VALUE) {
      refreshTag(true);
    } else if (id == ORBELOVP_STEREO_OUTPUT || id == ORBELOVP_SBS_ORIENTATION) {
      refreshTag(false);
    } else if (id == ORBELOVP_CUBE_LAYOUT) {
      // The layout is rebuilt first, so that the cell hiding, which reads layoutSize, sees the new
      // size. The node's own description is then marked dirty.
      BuildCubeLayout(false);
      static_cast<BaseList2D*>(node)->SetDirty(DIRTYFLAGS::DESCRIPTION);
      refreshTag(false);
    } else if (id == ORBELOVP_CUBE_FACE || IsBetween(id, ORBELOVP_FACE_SLOT, ORBELOVP_CROSS_ROTATION)) {
      BuildCubeLayout(false);
      static_cast<BaseList2D*>(node)->SetDirty(DIRTYFLAGS::DESCRIPTION);
      EventAdd(0);
    }
  } else if (type == MSG_DESCRIPTION_GETBITMAP && data) {
    auto* request = static_cast<DescriptionGetBitmap*>(data);
    const Int32 id = request->_descId.GetFirstId();
    if (id == ORBELOVP_HEADER) {
      request->_bmp = ResourceBitmap(kHeaderImage);
    } else if (IsLayoutCell(id)) {
      // Same six-to-a-row arrangement: offset 8 gives column 2 and row 1.
      const Int32 column = (id - ORBELOVP_LAYOUT_CELL) % 6;
      const Int32 row = (id - ORBELOVP_LAYOUT_CELL) / 6;
      BaseBitmap* bmp = BaseBitmap::Alloc();
      // A cell outside the current layout still gets a bitmap allocated, but nothing is copied
      // into it.
      if (bmp && column < Int32(layoutSize.x) && row < Int32(layoutSize.y)) {
        const Int32 face = LayoutCell(column, row).face;
        // A face index outside 0 to 5 selects icon 6.
        const BaseBitmap* icon = faceIcons[face >= 0 && face < 6 ? face : 6];
        if (icon) icon->CopyTo(bmp);
      }
      request->_bmp = bmp;
    }
  }
  // Returns true for every message type, whether or not it was handled.
  return true;
}
