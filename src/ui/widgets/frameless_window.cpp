#include "frameless_window.h"

#include <QMouseEvent>

namespace parlomi {

FramelessWindow::FramelessWindow(QWidget* parent) : QWidget(parent) {
    setWindowFlags(kWindowFlags);
    setAttribute(Qt::WA_TranslucentBackground);
}

void FramelessWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Where the window system has the window, from the press itself: a reparenting window
    // manager (Openbox) can leave the toolkit's own idea of the position stale, and a drag
    // computed from that would throw the window away from the pointer.
    const QPoint origin = (event->globalPosition() - event->scenePosition()).toPoint();
    if (origin != pos()) {
        move(origin);
    }
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void FramelessWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !drag_offset_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    move(event->globalPosition().toPoint() - *drag_offset_);
    event->accept();
    emit dragged();
}

// Ending the drag here keeps a later press that a child widget takes (and whose moves reach
// the window) from moving the window with a stale offset.
void FramelessWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_offset_.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace parlomi
