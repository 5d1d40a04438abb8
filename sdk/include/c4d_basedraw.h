// Viewport drawing: the view (BaseDraw) with its camera link and the drawing calls a tag
// makes from TagData::Draw, and the draw helper handed along with it.
#pragma once

#include <memory>

#include "c4d_nodes.h"

struct DrawRecorder;

// The pass a view is drawing.
enum class DRAWPASS : Int32 { OBJECT = 0, BOX = 1, HANDLES = 2, HIGHLIGHTS = 3 };

// Draw parameters.
constexpr Int32 DRAW_PARAMETER_LINEWIDTH = 1000;  // Int32 or Float: width of the lines in pixels

// Line flags: the line is not clipped against the depth of the scene.
#ifdef ORBELO_LEGACY_API
constexpr Int32 NOCLIP_D = 1;
#else
constexpr Int32 NOCLIP_D = 2048;
#endif

class BaseDraw : public BaseList2D {
 public:
  Bool HasCameraLink() const;
  // The linked scene camera, or the view's own editor camera when none is linked.
  BaseObject* GetSceneCamera(const BaseDocument* doc) const;
  void SetSceneCamera(BaseObject* op, Bool animate = false);
  BaseObject* GetEditorCamera() const { return editorCamera_.get(); }
  // Non-zero while the view's interactive render region is on.
  Int32 GetRenderRegionMode() const { return renderRegion_; }
  void SetRenderRegionMode(Int32 mode) { renderRegion_ = mode; }

  DRAWPASS GetDrawPass() const;
  // The value of a draw parameter; an empty value for one never set.
  GeData GetDrawParam(Int32 id) const;
  void SetDrawParam(Int32 id, const GeData& data);
  // The colour of the lines that follow.
  void SetPen(const Vector& color, Int32 flags = 0);
  // The frame in which the points of the following calls are given.
  void SetMatrix_Matrix(BaseObject* op, const Matrix& mg);
  // 0 opaque to 255 invisible for the surfaces that follow; a negative value asks for the
  // same transparency, sorted by the host.
  void SetTransparency(Int32 transparency);
  // Depth buffering of the following calls.
  void SetDepth(Bool enable);
  void DrawLine(const Vector& p1, const Vector& p2, Int32 flags);
  // A filled polygon of count points with a colour and a normal per point.
  void DrawPoly(const Vector* points, const Vector* colors, const Vector* normals, Int32 count, Int32 flags);
  // A box about the origin of m, reaching size along each of its axes both ways.
  void DrawBox(const Matrix& m, Float size, const Vector& color, Bool wire);
  // An ellipsoid about centre with the radii size.
  void DrawSphere(const Vector& centre, const Vector& size, const Vector& color, Bool wire);

 protected:
  BaseDraw();
  ~BaseDraw() override;
  friend struct NodeAccess;
  friend struct std::default_delete<BaseDraw>;  // a document owns its view
  friend struct DrawRecorder;

 private:

  LinkRef camera_;
  Int32 renderRegion_ = 0;
  std::unique_ptr<BaseObject> editorCamera_;
  mutable std::unique_ptr<DrawRecorder> recorder_;
};

// What the host hands a tag's drawing besides the view.
class BaseDrawHelp {
 public:
  BaseDrawHelp(BaseDraw* bd, BaseDocument* doc) : bd_(bd), doc_(doc) {}
  BaseDraw* GetBd() const { return bd_; }
  BaseDocument* GetDocument() const { return doc_; }

 private:
  BaseDraw* bd_;
  BaseDocument* doc_;
};
