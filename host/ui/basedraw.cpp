// The view's drawing calls: each one updates the view's drawing state and is recorded with
// its arguments, for the rasteriser, the tests and `draw --calls`.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "host.h"

namespace {

// Only the kind is set; every other field keeps its default until the caller fills it.
host::DrawCall Head(host::DrawCallKind kind) {
  host::DrawCall call;
  call.kind = kind;
  return call;
}

using Vectors = host::DrawRecording::Vectors;

// Records a call with its vectors and the state the view has now.
void Record(DrawRecorder& recorder, const host::DrawCall& head, Vectors points = {}, Vectors colors = {},
            Vectors normals = {}) {
  // Setters change the state before calling this, so a SetPen record already carries its new pen.
  recorder.calls.Add(head, points, colors, normals, recorder.state);
}

bool SameState(const host::DrawState& a, const host::DrawState& b) {
  // Two calls whose state compares equal field by field share one stored state.
  return a.matrix == b.matrix && a.pen == b.pen && a.lineWidth == b.lineWidth && a.transparency == b.transparency &&
         a.depth == b.depth;
}

// Whether count values are all the first.
bool Uniform(const Vector* values, size_t count) {
  // A single value, or none, never counts as uniform, so one colour is always stored as itself.
  return count > 1 && std::all_of(values + 1, values + count, [&](const Vector& v) { return v == values[0]; });
}

DrawRecorder& Fresh(DrawRecorder& recorder, DRAWPASS pass) {
  // Drops every recorded call, the state, the decoded cache and all draw parameters, then seeds a
  // line width of 1.0 for GetDrawParam to answer.
  recorder = DrawRecorder();
  recorder.pass = pass;
  recorder.params.SetData(DRAW_PARAMETER_LINEWIDTH, GeData(1.0));
  return recorder;
}

std::string Text(Float v) {
  char text[32];
  // Adding 0.0 turns -0 into 0, so it prints as "0"; %.9g gives up to nine significant digits.
  std::snprintf(text, sizeof text, "%.9g", v + 0.0);
  return text;
}

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + std::string temporary.
std::string Text(const Vector& v) {
  std::string text = "(";
  text.append(Text(v.x)).append(", ").append(Text(v.y)).append(", ").append(Text(v.z)).append(")");
  return text;
}

std::string Text(const Matrix& m) {
  return Text(m.off) + " " + Text(m.sqmat.v1) + " " + Text(m.sqmat.v2) + " " + Text(m.sqmat.v3);
}

std::string Text(const GeData& d) {
  switch (d.GetType()) {
    case DA_NIL: return "none";
    case DA_LONG: return std::to_string(d.GetInt32());
    case DA_REAL: return Text(d.GetFloat());
    // Only empty, integer and float values are spelled out; others show their type number.
    default: return "type " + std::to_string(d.GetType());
  }
}

std::string Points(const std::vector<Vector>& points) {
  std::string text;
  for (const Vector& p : points) text.append(" ").append(Text(p));
  return text;
}

}  // namespace

DrawRecorder& DrawRecorder::Of(const BaseDraw* bd) {
  // Created on first use from a const BaseDraw, so recorder_ must be mutable; a new recorder
  // starts in the object pass.
  if (!bd->recorder_) {
    bd->recorder_ = std::make_unique<DrawRecorder>();
    Fresh(*bd->recorder_, DRAWPASS::OBJECT);
  }
  return *bd->recorder_;
}

Bool BaseDraw::HasCameraLink() const {
  const Bool linked = ResolveLink(camera_, GetDocument()) != nullptr;
  host::DrawCall call = Head(host::DrawCallKind::HasCameraLink);
  // The answer is recorded as flags 1 or 0.
  call.flags = linked ? 1 : 0;
  Record(DrawRecorder::Of(this), call);
  return linked;
}

DRAWPASS BaseDraw::GetDrawPass() const {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  host::DrawCall call = Head(host::DrawCallKind::GetDrawPass);
  // The pass is recorded as its integer value.
  call.flags = static_cast<Int32>(recorder.pass);
  Record(recorder, call);
  return recorder.pass;
}

GeData BaseDraw::GetDrawParam(Int32 id) const {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  host::DrawCall call = Head(host::DrawCallKind::GetDrawParam);
  call.id = id;
  call.value = recorder.params.GetData(id);
  Record(recorder, call);
  return call.value;
}

void BaseDraw::SetDrawParam(Int32 id, const GeData& data) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.params.SetData(id, data);
  // Only the line width parameter also changes the state that later records carry.
  if (id == DRAW_PARAMETER_LINEWIDTH) recorder.state.lineWidth = data.GetFloat();
  host::DrawCall call = Head(host::DrawCallKind::SetDrawParam);
  call.id = id;
  call.value = data;
  Record(recorder, call);
}

void BaseDraw::SetPen(const Vector& color, Int32 flags) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.pen = color;
  host::DrawCall call = Head(host::DrawCallKind::SetPen);
  call.flags = flags;
  // The pen colour is stored as the call's one colour.
  Record(recorder, call, {}, {&color, 1});
}

void BaseDraw::SetMatrix_Matrix(BaseObject* op, const Matrix& mg) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.matrix = mg;
  host::DrawCall call = Head(host::DrawCallKind::SetMatrix);
  call.object = op;
  // A null object is shown as "none".
  call.objectName = op ? op->GetName().GetStdString() : "none";
  call.matrix = mg;
  Record(recorder, call);
}

void BaseDraw::SetTransparency(Int32 transparency) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.transparency = transparency;
  host::DrawCall call = Head(host::DrawCallKind::SetTransparency);
  call.flags = transparency;
  Record(recorder, call);
}

void BaseDraw::SetDepth(Bool enable) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  recorder.state.depth = enable;
  host::DrawCall call = Head(host::DrawCallKind::SetDepth);
  call.flags = enable ? 1 : 0;
  Record(recorder, call);
}

void BaseDraw::DrawLine(const Vector& p1, const Vector& p2, Int32 flags) {
  host::DrawCall call = Head(host::DrawCallKind::DrawLine);
  call.flags = flags;
  const Vector ends[2] = {p1, p2};
  // The two ends become the call's points.
  Record(DrawRecorder::Of(this), call, {ends, 2});
}

void BaseDraw::DrawPoly(const Vector* points, const Vector* colors, const Vector* normals, Int32 count, Int32 flags) {
  DrawRecorder& recorder = DrawRecorder::Of(this);
  host::DrawCall call = Head(host::DrawCallKind::DrawPoly);
  call.flags = flags;
  // With no points, or a count of zero or less, the call records no points, colours or normals.
  const size_t n = points && count > 0 ? static_cast<size_t>(count) : 0;
  // Missing colours are the pen's, missing normals zero: one value stands for all corners.
  const Vector zero;
  // With n above 1 these repeated values become uniform in Add, so one reference serves all
  // corners.
  Record(recorder, call, {points, n}, colors ? Vectors{colors, n} : Vectors{&recorder.state.pen, n, true},
         normals ? Vectors{normals, n} : Vectors{&zero, n, true});
}

void BaseDraw::DrawBox(const Matrix& m, Float size, const Vector& color, Bool wire) {
  host::DrawCall call = Head(host::DrawCallKind::DrawBox);
  call.matrix = m;
  call.size = size;
  call.wire = wire;
  Record(DrawRecorder::Of(this), call, {}, {&color, 1});
}

void BaseDraw::DrawSphere(const Vector& centre, const Vector& size, const Vector& color, Bool wire) {
  host::DrawCall call = Head(host::DrawCallKind::DrawSphere);
  call.wire = wire;
  const Vector points[2] = {centre, size};
  // Centre and size travel as the two points, the colour as the only colour.
  Record(DrawRecorder::Of(this), call, {points, 2}, {&color, 1});
}

namespace host {

// Starts a new drawing: calls, state and parameters from earlier passes are gone.
void BeginDrawing(BaseDraw* bd, DRAWPASS pass) { Fresh(DrawRecorder::Of(bd), pass); }

const std::vector<DrawCall>& DrawCalls(const BaseDraw* bd) {
  DrawRecorder& recorder = DrawRecorder::Of(bd);
  // Only calls recorded since the last read are decoded, so reading after each draw does not
  // redecode the whole list; a later call may reallocate the returned vector.
  for (size_t i = recorder.expanded.size(); i < recorder.calls.size(); ++i) recorder.expanded.push_back(recorder.calls[i]);
  return recorder.expanded;
}

DrawRecording TakeDrawRecording(BaseDraw* bd) {
  DrawRecorder& recorder = DrawRecorder::Of(bd);
  // The decoded cache is emptied with the recording so that DrawCalls restarts at call 0; the
  // state and draw parameters stay for the next drawing.
  recorder.expanded.clear();
  return std::exchange(recorder.calls, DrawRecording());
}

namespace {

// Indices of the recording's side tables are 32 bits: a drawing 2^32 calls long would not fit
// in memory anyway.
std::uint32_t Index32(size_t index) {
  if (index > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("draw recording too large");
  return static_cast<std::uint32_t>(index);
}

// The bits of a vector: -0 and 0, or NaNs of other payloads, are other values.
std::array<std::uint64_t, 3> Bits(const Vector& v) {
  return {std::bit_cast<std::uint64_t>(v.x), std::bit_cast<std::uint64_t>(v.y), std::bit_cast<std::uint64_t>(v.z)};
}

size_t HashOf(const Vector& v) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const std::uint64_t b : Bits(v)) {
    // Mixes each component's bits in turn, so the hash agrees with the bitwise equality Pooled
    // uses.
    h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
  }
  // Folding the high half into the low matters because Pooled keeps only the low bits through its
  // mask.
  return static_cast<size_t>(h ^ (h >> 32));
}

}  // namespace

// Returns the index of v in pool_, adding it when new. slots_ is an open-addressed table of pool
// indices plus one, 0 marking a free slot, probed linearly.
std::uint32_t DrawRecording::Pooled(const Vector& v) {
  // At most half full, so that a probe ends soon.
  if (2 * (pool_.size() + 1) > slots_.size()) {
    // The table size stays a power of two, 1024 and then doubling, so the mask wraps probes; with
    // 1024 slots, adding the 513th vector grows it to 2048.
    std::vector<std::uint32_t> grown(std::max<size_t>(1024, 2 * slots_.size()), 0);
    const size_t mask = grown.size() - 1;
    for (size_t i = 0; i < pool_.size(); ++i) {
      // Every pooled vector is reinserted, since slot positions depend on the mask.
      size_t at = HashOf(pool_[i]) & mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = static_cast<std::uint32_t>(i + 1);
    }
    slots_ = std::move(grown);
  }
  const size_t mask = slots_.size() - 1;
  const auto bits = Bits(v);
  size_t at = HashOf(v) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const std::uint32_t index = slots_[at] - 1;
    // Compared by bits, so -0 and 0 stay separate entries.
    if (Bits(pool_[index]) == bits) return index;
  }
  const std::uint32_t index = Index32(pool_.size());
  // The largest index is refused as well, since its slot value, index plus one, would wrap to 0
  // and read as free.
  if (index == std::numeric_limits<std::uint32_t>::max()) throw std::length_error("draw recording too large");
  pool_.push_back(v);
  slots_[at] = index + 1;
  return index;
}

void DrawRecording::Refer(const Vector* data, size_t count) {
  // Appends one pool index per value, in order.
  for (size_t i = 0; i < count; ++i) references_.push_back(Pooled(data[i]));
}

void DrawRecording::Add(const DrawCall& head, Vectors points, Vectors colors, Vectors normals,
                        const DrawState& state) {
  Record record;
  record.kind = head.kind;
  record.wire = head.wire;
  record.flags = head.flags;
  record.id = head.id;
  // Counts are kept whole even for uniform vectors, so operator[] can rebuild every copy.
  record.pointCount = Index32(points.count);
  record.colorCount = Index32(colors.count);
  record.normalCount = Index32(normals.count);
  // Equal values are kept once.
  record.uniformColors = colors.count > 1 && (colors.repeated || Uniform(colors.data, colors.count));
  record.uniformNormals = normals.count > 1 && (normals.repeated || Uniform(normals.data, normals.count));
  // Consecutive records with equal state share one entry.
  if (states_.empty() || !SameState(states_.back(), state)) states_.push_back(state);
  record.state = Index32(states_.size() - 1);
  switch (head.kind) {
    case DrawCallKind::GetDrawParam:
    case DrawCallKind::SetDrawParam:
      // extra points into the side table of the call's kind; other kinds leave it unset.
      record.extra = Index32(values_.size());
      values_.push_back(head.value);
      break;
    case DrawCallKind::SetMatrix:
      record.extra = Index32(placed_.size());
      placed_.push_back({head.object, head.objectName, head.matrix});
      break;
    case DrawCallKind::DrawBox:
      record.extra = Index32(boxes_.size());
      boxes_.push_back({head.matrix, head.size});
      break;
    default:
      break;
  }
  // References run points, then colours, then normals. Example: DrawPoly of three points with no
  // colours or normals stores three point references, one to the pen and one to zero: five in all.
  record.first = references_.size();
  Refer(points.data, points.count);
  Refer(colors.data, record.uniformColors ? 1 : colors.count);
  Refer(normals.data, record.uniformNormals ? 1 : normals.count);
  records_.push_back(record);
}

DrawCall DrawRecording::operator[](size_t i) const {
  // i must be below the number of records.
  const Record& record = records_[i];
  DrawCall call;
  call.kind = record.kind;
  call.wire = record.wire;
  call.flags = record.flags;
  call.id = record.id;
  call.state = states_[record.state];
  switch (record.kind) {
    case DrawCallKind::GetDrawParam:
    case DrawCallKind::SetDrawParam:
      call.value = values_[record.extra];
      break;
    case DrawCallKind::SetMatrix:
      call.object = placed_[record.extra].object;
      call.objectName = placed_[record.extra].name;
      call.matrix = placed_[record.extra].matrix;
      break;
    case DrawCallKind::DrawBox:
      call.matrix = boxes_[record.extra].matrix;
      call.size = boxes_[record.extra].size;
      break;
    default:
      break;
  }
  auto at = references_.begin() + static_cast<std::ptrdiff_t>(record.first);
  // Consumes references in the order Add wrote them; a uniform run has one reference expanded into
  // count copies.
  const auto take = [&](std::vector<Vector>& out, std::uint32_t count, bool uniform) {
    if (count == 0) return;
    if (uniform) {
      out.assign(count, pool_[*at++]);
      return;
    }
    out.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) out.push_back(pool_[*at++]);
  };
  take(call.points, record.pointCount, false);
  take(call.colors, record.colorCount, record.uniformColors);
  take(call.normals, record.normalCount, record.uniformNormals);
  return call;
}

// Creates the recorder if the view has none yet.
const DrawState& CurrentDrawState(const BaseDraw* bd) { return DrawRecorder::Of(bd).state; }

std::string FormatDrawCall(const DrawCall& call) {
  switch (call.kind) {
    case DrawCallKind::GetDrawPass: return "GetDrawPass -> " + std::to_string(call.flags);
    case DrawCallKind::HasCameraLink: return std::string("HasCameraLink -> ") + (call.flags ? "true" : "false");
    case DrawCallKind::GetDrawParam: return "GetDrawParam " + std::to_string(call.id) + " -> " + Text(call.value);
    case DrawCallKind::SetDrawParam: return "SetDrawParam " + std::to_string(call.id) + " " + Text(call.value);
    // Add always gives SetPen, DrawBox and DrawSphere one colour, so colors[0] exists.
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
  // Reached only for a kind value outside the enumerators.
  return "?";
}

}  // namespace host
