/*
 * Implements a Scene on top of a QPainter. Shapes, colors and affine transforms are converted to
 * Qt types, and every draw call goes to whichever painter is current. Layers form a stack. A plain
 * layer saves the parent painter and narrows its clip. A layer with opacity below 1 or a
 * non-normal blend gets its own offscreen image and painter, which is composited into the parent
 * on pop. painter() and offset() both search the stack from the top for the nearest layer with its
 * own painter. Pushes and pops must pair; the destructor pops whatever is left and restores the
 * painter's original world transform.
 */
#include "vorn/ui/qt/painter_scene.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>

#include "vorn/ui/qt/fonts.h"

namespace vorn_ui::qt {
namespace {

// Normal falls out of the switch to plain source-over, as does any value the switch does not list.
QPainter::CompositionMode composition(Blend blend) {
    switch (blend) {
        case Blend::Multiply:
            return QPainter::CompositionMode_Multiply;
        case Blend::Screen:
            return QPainter::CompositionMode_Screen;
        case Blend::Normal:
            break;
    }
    return QPainter::CompositionMode_SourceOver;
}

void prepare(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
}

// The last large picture converted to the painter's own premultiplied format. A remote desktop
// is painted every frame but changes less often, and Qt scales its own format about three times
// faster than straight RGBA. Holding the pixels' owner keeps their producer from reusing the
// buffer, so the same owner and address mean the same pixels. UI thread only, like painting.
struct ConvertedPicture {
    std::shared_ptr<const void> owner;
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    QImage image;
};
// Pictures of at least 65,536 pixels go through the cache; smaller ones are drawn straight from
// the view.
constexpr int kConvertedMinPixels = 256 * 256;

// Reuses the cached copy while owner, data address, width and height all match the last call;
// otherwise it converts the view again and replaces the cache. Only one picture is held, so
// alternating two large pictures converts on every call.
const QImage& native_picture(const Image& image, const QImage& view) {
    static ConvertedPicture last;
    // The owner is the rgba pointer when set, otherwise the shared one; the cache keeps a
    // reference to it either way.
    std::shared_ptr<const void> owner = image.rgba ? std::shared_ptr<const void>(image.rgba)
                                                   : std::shared_ptr<const void>(image.shared);
    if (last.owner != owner || last.data != image.data() || last.width != image.width ||
        last.height != image.height) {
        last = {std::move(owner), image.data(), image.width, image.height,
                view.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
    }
    return last.image;
}

}  // namespace

QColor to_qcolor(Color c) {
    return QColor(c.r, c.g, c.b, c.a);
}

QTransform to_qtransform(const Affine& t) {
    return QTransform(t.a, t.b, t.c, t.d, t.e, t.f);
}

QPainterPath to_path(const Shape& shape) {
    QPainterPath path;
    if (const auto* r = std::get_if<Rect>(&shape)) {
        path.addRect(QRectF(r->x0, r->y0, r->width(), r->height()));
    } else if (const auto* rr = std::get_if<RoundedRect>(&shape)) {
        const Rect& r2 = rr->rect;
        // The radius is held between zero and half the shorter side; a 40x20 rect asking for
        // radius 15 gets 10.
        double radius = std::clamp(rr->radius, 0.0, std::min(r2.width(), r2.height()) / 2);
        path.addRoundedRect(QRectF(r2.x0, r2.y0, r2.width(), r2.height()), radius, radius);
    } else if (const auto* c = std::get_if<Circle>(&shape)) {
        path.addEllipse(QPointF(c->center.x, c->center.y), c->radius, c->radius);
    } else if (const auto* p = std::get_if<Path>(&shape)) {
        for (const auto& e : p->elements()) {
            switch (e.verb) {
                case Path::Verb::Move:
                    path.moveTo(e.p[0].x, e.p[0].y);
                    break;
                case Path::Verb::Line:
                    path.lineTo(e.p[0].x, e.p[0].y);
                    break;
                case Path::Verb::Quad:
                    path.quadTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y);
                    break;
                case Path::Verb::Cubic:
                    path.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                    break;
                case Path::Verb::Close:
                    path.closeSubpath();
                    break;
            }
        }
    }
    return path;
}

// base_ is the painter's transform at construction; every placement composes on top of it.
PainterScene::PainterScene(QPainter& painter) : root_(painter), base_(painter.worldTransform()) {
    prepare(root_);
}

// Popping composites any offscreen layers still open before the transform is put back.
PainterScene::~PainterScene() {
    while (!layers_.empty()) pop_layer();
    root_.setWorldTransform(base_);
}

QPainter& PainterScene::painter() {
    // Plain layers have no painter of their own, so drawing inside them reaches the nearest layer
    // below that has one, or the root.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        if (it->painter) return *it->painter;
    }
    return root_;
}

QPointF PainterScene::offset() const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        if (it->painter) return it->origin;
    }
    return {0, 0};
}

void PainterScene::place(QPainter& p, const Affine& t) {
    QPointF o = offset();
    // The order is the call's affine, then base_, then a shift by the current surface's origin.
    // With an identity base and a layer image at origin (100, 50), a point at (120, 60) lands at
    // (20, 10) in the image.
    p.setWorldTransform(to_qtransform(t) * base_ * QTransform::fromTranslate(-o.x(), -o.y()));
}

void PainterScene::fill(const Shape& shape, Color color, const Affine& transform) {
    QPainter& p = painter();
    place(p, transform);
    p.fillPath(to_path(shape), to_qcolor(color));
}

void PainterScene::stroke(const Shape& shape, Color color, double width, const Affine& transform) {
    // The negated test also rejects NaN widths, not just zero and negative ones.
    if (!(width > 0)) return;
    QPainter& p = painter();
    place(p, transform);
    QPen pen(to_qcolor(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.strokePath(to_path(shape), pen);
}

void PainterScene::push_layer(const Shape& clip, double opacity, Blend blend) {
    // NaN or infinite opacity becomes 1; anything else is clamped into [0, 1].
    opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    Layer layer;
    // The clip is mapped by base_ only, so it is in the same units as offset() and the origins.
    layer.clip = base_.map(to_path(clip));
    layer.opacity = opacity;
    layer.blend = blend;
    QPainter& parent = painter();
    QPointF o = offset();
    if (opacity < 1.0 || blend != Blend::Normal) {
        // Group opacity: the layer's content is drawn apart and composited
        // once, so overlapping shapes inside it do not show through each
        // other. The offscreen image covers only the clip's bounds.
        QPaintDevice* device = parent.device();
        double dpr = device->devicePixelRatioF();
        // Only the part of the clip that falls on the parent surface, placed at its origin, gets
        // backing pixels.
        QRectF visible = layer.clip.boundingRect().intersected(
            QRectF(o, QSizeF(device->width(), device->height())));
        // When nothing is visible, a 1x1 image stands in, and its painter gets an empty clip path
        // instead of the layer clip.
        QRect area = visible.isEmpty() ? QRect(o.toPoint(), QSize(1, 1)) : visible.toAlignedRect();
        // Sizes are in device pixels, rounded up, and at least 1; an area of 101x40 at a ratio of
        // 1.5 gives 152x60.
        auto image = std::make_unique<QImage>(std::max(1, int(std::ceil(area.width() * dpr))),
                                              std::max(1, int(std::ceil(area.height() * dpr))),
                                              QImage::Format_ARGB32_Premultiplied);
        image->setDevicePixelRatio(dpr);
        // draw_text sizes fonts by the current device's logical dpi, so the image carries the
        // parent's; 96 dpi gives 3780 dots per meter.
        image->setDotsPerMeterX(int(std::lround(device->logicalDpiX() / 0.0254)));
        image->setDotsPerMeterY(int(std::lround(device->logicalDpiY() / 0.0254)));
        image->fill(Qt::transparent);
        auto p = std::make_unique<QPainter>(image.get());
        prepare(*p);
        // The clip below is set while this translation is in effect, which fixes it in image
        // coordinates; later place() calls replace the transform.
        p->setWorldTransform(QTransform::fromTranslate(-area.x(), -area.y()));
        p->setClipPath(visible.isEmpty() ? QPainterPath() : layer.clip);
        layer.origin = area.topLeft();
        layer.image = std::move(image);
        layer.painter = std::move(p);
    } else {
        // Saved state lets pop_layer's restore undo both the transform and the clip.
        parent.save();
        parent.setWorldTransform(QTransform::fromTranslate(-o.x(), -o.y()));
        // Intersecting keeps nested plain layers inside their parents' clips.
        parent.setClipPath(layer.clip, parent.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    layers_.push_back(std::move(layer));
}

void PainterScene::pop_layer() {
    // Extra pops are ignored.
    if (layers_.empty()) return;
    Layer layer = std::move(layers_.back());
    layers_.pop_back();
    // With the layer removed, painter() and offset() now describe its parent.
    QPainter& parent = painter();
    if (!layer.painter) {
        parent.restore();
        return;
    }
    // The offscreen painter is ended before its image is drawn.
    layer.painter->end();
    QPointF o = offset();
    parent.save();
    parent.setWorldTransform(QTransform::fromTranslate(-o.x(), -o.y()));
    // Opacity multiplies with the parent's, so nested group layers fade together; the restore
    // below undoes opacity and blend.
    parent.setOpacity(parent.opacity() * layer.opacity);
    parent.setCompositionMode(composition(layer.blend));
    parent.drawImage(layer.origin, *layer.image);
    parent.restore();
}

void PainterScene::draw_image(const Image& image, const Rect& dest, bool smooth) {
    if (image.width <= 0 || image.height <= 0 || !image.data()) return;
    std::size_t needed = std::size_t(image.width) * std::size_t(image.height) * 4;
    // Four bytes per pixel must be present, and the row stride must fit an int for QImage; a 10x5
    // image needs 200 bytes.
    if (image.size() < needed || std::size_t(image.width) * 4 > std::size_t(INT32_MAX)) return;
    // Wraps the shared bytes; the const constructor makes Qt treat them as
    // read-only, so nothing is copied and the pixels are never written.
    QImage view(image.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    QPainter& p = painter();
    // Images use an identity affine, so only base_ and the origin shift apply; save and restore
    // confine the smoothing hint.
    place(p, {});
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    const QRectF target(dest.x0, dest.y0, dest.width(), dest.height());
    if (std::size_t(image.width) * std::size_t(image.height) >= kConvertedMinPixels) {
        p.drawImage(target, native_picture(image, view));
    } else {
        p.drawImage(target, view);
    }
    p.restore();
}

double PainterScene::device_pixel_ratio() const {
    const QPaintDevice* device = root_.device();
    // A painter without a device reports a ratio of 1.
    return device ? device->devicePixelRatioF() : 1.0;
}

void PainterScene::draw_text(const TextRun& run) {
    // Empty text and sizes that are non-positive, NaN or infinite draw nothing.
    if (run.text.empty() || !(run.size_pt > 0) || !std::isfinite(run.size_pt)) return;
    QPainter& p = painter();
    QFont font = font_for(run.face, run.size_pt, run.weight, p.device()->logicalDpiY());
    place(p, run.transform);
    p.setFont(font);
    p.setPen(to_qcolor(run.color));
    // The run's origin is the top of the text, while drawText takes a baseline, so the ascent is
    // added.
    double ascent = QFontMetricsF(font, p.device()).ascent();
    p.drawText(QPointF(run.origin.x, run.origin.y + ascent),
               QString::fromUtf8(run.text.data(), qsizetype(run.text.size())));
}

}  // namespace vorn_ui::qt
