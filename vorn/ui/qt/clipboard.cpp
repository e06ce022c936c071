/*
 * Maps the toolkit-neutral clipboard kinds onto QClipboard modes and passes UTF-8 text in and out.
 * Where there is no clipboard object, or Selection is asked for on a platform without one, writing
 * does nothing and reading gives an empty string.
 */
#include "vorn/ui/qt/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace vorn_ui::qt {

namespace {

QClipboard::Mode mode_of(ClipboardKind kind) {
    // Every kind other than Selection goes to the ordinary system clipboard.
    return kind == ClipboardKind::Selection ? QClipboard::Selection : QClipboard::Clipboard;
}

}  // namespace

void QtClipboard::set_text(ClipboardKind kind, std::string_view text) {
    QClipboard* board = QGuiApplication::clipboard();
    const QClipboard::Mode mode = mode_of(kind);
    // Platforms without a primary selection (Wayland without the protocol) ignore it.
    if (!board || (mode == QClipboard::Selection && !board->supportsSelection())) return;
    board->setText(QString::fromUtf8(text.data(), qsizetype(text.size())), mode);
}

std::string QtClipboard::text(ClipboardKind kind) const {
    QClipboard* board = QGuiApplication::clipboard();
    const QClipboard::Mode mode = mode_of(kind);
    if (!board || (mode == QClipboard::Selection && !board->supportsSelection())) return {};
    return board->text(mode).toStdString();
}

}  // namespace vorn_ui::qt
