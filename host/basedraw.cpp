// The view's drawing calls: each one updates the view's drawing state and is recorded with
// its arguments, for the rasteriser, the tests and `draw --calls`.
#include <cstdio>
#include <string>

#include "host.h"

namespace {

// Appends the call and copies the view's current drawing state into it, so each recorded call
// carries the pen, matrix and settings in force when it was made. The returned reference points
// into the vector and holds only until the next append, so callers fill it at once.
host::DrawCall& Record(DrawRecorder& recorder, host::DrawCallKind kind) {
  host::DrawCall& call = recorder.calls.emplace_back();
  call.kind = kind;
  call.state = recorder.state;
  return call;
}

// Replaces the whole recorder, dropping every recorded call and the state; only the pass and a
// line width of 1.0 in the parameters are set again.
DrawRecorder& Fresh(DrawRecorder& recorder, DRAWPASS pass) {
  recorder = DrawRecorder();
  recorder.pass = pass;
  recorder.params.SetData(DRAW_PARAMETER_LINEWIDTH, GeData(1.0));
  return recorder;
}

// Nine significant digits; adding 0.0 turns a negative zero into positive zero, so -0.0 prints as
// "0" rather than "-0".
std::string Text(Float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v + 0.0);
  return text;
}

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + std::string temporary.
std::string Text(const Vector& v) {
  std::string text = "(";
  text.append(Text(v.x)).append(", ").append(Text(v.y)).append(", ").append(Text(v.z)).append(")");
  return text;
}

// The offset comes first, then the three axis vectors v1, v2 and v3, each as "(x, y, z)".
std::string Text(const Matrix& m) {
  return Text(m.off) + " " + Text(m.sqmat.v1) + " " + Text(m.sqmat.v2) + " " + Text(m.sqmat.v3);
}

// Values other than none, integer and float print only their type number.
std::string Text(const GeData& d) {
  switch (d.GetType()) {
    case DA_NIL: return "none";
    case DA_LONG: return std::to_string(d.GetInt32());
    case DA_REAL: return Text(d.GetFloat());
    default: return "type " + std::to_string(d.GetType());
  }
}

// Each point gets a leading space, so the result joins straight onto a call name, as in "DrawLine
// (0, 0, 0) (1, 0, 0) 0".
std::string Points(const std::vector<Vector>& points) {
  std::string text;
  for (const Vector& p : points) text.append(" ").append(Text(p));
  return text;
}

}  // namespace

// The recorder is made on first use, even through a const view, and starts as a fresh OBJECT pass;
// a view never given to BeginDrawing therefore reports OBJECT and a line width of 1.
DrawRecorder& DrawRecorder::Of(const BaseDraw* bd) {
  if (!bd->recorder_) {
    bd->recorder_ = std::make_unique<DrawRecorder>();
    Fresh(*bd->recorder_, DRAWPASS::OBJECT);
  }
  return *bd->recorder_;
}

// The link counts only when it resolves to an object in the view's document; the answer is
// recorded as 1 or 0.
Bool BaseDraw::HasCameraLink() const {
  const Bool linked = ResolveLink(camera_, GetDocument()) != nullptr;
  Record(DrawRecorder::Of(this), host::DrawCallKind::HasCameraLink).flags = linked ? 1 : 0;
  return linked;
}

DRAWPASS BaseDraw::GetDrawPass() const {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  Record(recorder, host::DrawCallKind::GetDrawPass).flags = static_cast<Int32>(recorder.pass);
  return recorder.pass;
}

// The recorded value is the one returned, read from the parameters that SetDrawParam and the reset
// wrote.
GeData BaseDraw::GetDrawParam(Int32 id) const {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  host::DrawCall& call = Record(recorder, host::DrawCallKind::GetDrawParam);
  call.id = id;
  call.value = recorder.params.GetData(id);
  return call.value;
}

// Only the line width is mirrored into the drawing state, and before Record, so this call's own
// snapshot already shows the new width.
void BaseDraw::SetDrawParam(Int32 id, const GeData& data) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.params.SetData(id, data);
  if (id == DRAW_PARAMETER_LINEWIDTH) recorder.state.lineWidth = data.GetFloat();
  host::DrawCall& call = Record(recorder, host::DrawCallKind::SetDrawParam);
  call.id = id;
  call.value = data;
}

// As with SetDrawParam, the state changes before the call is recorded, so the snapshot holds the
// new pen.
void BaseDraw::SetPen(const Vector& color, Int32 flags) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.pen = color;
  host::DrawCall& call = Record(recorder, host::DrawCallKind::SetPen);
  call.colors = {color};
  call.flags = flags;
}

// A null object is recorded by the name "none".
void BaseDraw::SetMatrix_Matrix(BaseObject* op, const Matrix& mg) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.matrix = mg;
  host::DrawCall& call = Record(recorder, host::DrawCallKind::SetMatrix);
  call.object = op;
  call.objectName = op ? op->GetName().GetStdString() : "none";
  call.matrix = mg;
}

void BaseDraw::SetTransparency(Int32 transparency) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.transparency = transparency;
  Record(recorder, host::DrawCallKind::SetTransparency).flags = transparency;
}

void BaseDraw::SetDepth(Bool enable) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.depth = enable;
  Record(recorder, host::DrawCallKind::SetDepth).flags = enable ? 1 : 0;
}

void BaseDraw::DrawLine(const Vector& p1, const Vector& p2, Int32 flags) {
  host::DrawCall& call = Record(DrawRecorder::Of(this), host::DrawCallKind::DrawLine);
  call.points = {p1, p2};
  call.flags = flags;
}

// With null points only the flags are recorded. A vertex without a colour takes the pen of the
// snapshot, one without a normal the zero vector.
void BaseDraw::DrawPoly(const Vector* points, const Vector* colors, const Vector* normals, Int32 count, Int32 flags) {
  host::DrawCall& call = Record(DrawRecorder::Of(this), host::DrawCallKind::DrawPoly);
  call.flags = flags;
  for (Int32 i = 0; i < count && points; ++i) {
    call.points.push_back(points[i]);
    call.colors.push_back(colors ? colors[i] : call.state.pen);
    call.normals.push_back(normals ? normals[i] : Vector());
  }
}

void BaseDraw::DrawBox(const Matrix& m, Float size, const Vector& color, Bool wire) {
  host::DrawCall& call = Record(DrawRecorder::Of(this), host::DrawCallKind::DrawBox);
  call.matrix = m;
  call.size = size;
  call.colors = {color};
  call.wire = wire;
}

// The size is kept as the second point, so the formatted line shows centre, then size.
void BaseDraw::DrawSphere(const Vector& centre, const Vector& size, const Vector& color, Bool wire) {
  host::DrawCall& call = Record(DrawRecorder::Of(this), host::DrawCallKind::DrawSphere);
  call.points = {centre, size};
  call.colors = {color};
  call.wire = wire;
}

namespace host {

// Starts a pass: every call recorded before is discarded.
void BeginDrawing(BaseDraw* bd, DRAWPASS pass) { Fresh(DrawRecorder::Of(bd), pass); }

const std::vector<DrawCall>& DrawCalls(const BaseDraw* bd) { return DrawRecorder::Of(bd).calls; }

const DrawState& CurrentDrawState(const BaseDraw* bd) { return DrawRecorder::Of(bd).state; }

// One line per kind; SetPen, DrawBox and DrawSphere read colors[0], which their recorders always
// fill.
std::string FormatDrawCall(const DrawCall& call) {
  switch (call.kind) {
    case DrawCallKind::GetDrawPass: return "GetDrawPass -> " + std::to_string(call.flags);
    case DrawCallKind::HasCameraLink: return std::string("HasCameraLink -> ") + (call.flags ? "true" : "false");
    case DrawCallKind::GetDrawParam: return "GetDrawParam " + std::to_string(call.id) + " -> " + Text(call.value);
    case DrawCallKind::SetDrawParam: return "SetDrawParam " + std::to_string(call.id) + " " + Text(call.value);
    case DrawCallKind::SetPen: return "SetPen " + Text(call.colors[0]) + " " + std::to_string(call.flags);
    case DrawCallKind::SetMatrix:
      return "SetMatrix_Matrix " + call.objectName + " " + Text(call.matrix);
    case DrawCallKind::SetTransparency: return "SetTransparency " + std::to_string(call.flags);
    case DrawCallKind::SetDepth: return std::string("SetDepth ") + (call.flags ? "true" : "false");
    case DrawCallKind::DrawLine: return "DrawLine" + Points(call.points) + " " + std::to_string(call.flags);
    case DrawCallKind::DrawPoly:
      return "DrawPoly " + std::to_string(call.points.size()) + Points(call.points) + " " + std::to_string(call.flags);
    case DrawCallKind::DrawBox:
      return "DrawBox " + Text(call.matrix) + " " + Text(call.size) + " " + Text(call.colors[0]) +
             (call.wire ? " wire" : " solid");
    case DrawCallKind::DrawSphere:
      return "DrawSphere" + Points(call.points) + " " + Text(call.colors[0]) + (call.wire ? " wire" : " solid");
  }
  // Reached only for a kind value outside the listed ones.
  return "?";
}

}  // namespace host
