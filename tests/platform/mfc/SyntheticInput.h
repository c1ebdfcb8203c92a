#pragma once
// Input as Qt delivers it to a window of the framework: mouse, wheel and key events sent to the
// window's widget, found by its native id. Header-only, for the test programs that drive windows.
#include "platform/mfc/Afx.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace synthetic {

inline QWidget *WidgetOf(CWnd const &wnd)
{
    return QWidget::find(static_cast<WId>(reinterpret_cast<std::uintptr_t>(wnd.GetSafeHwnd())));
}

inline void Mouse(QWidget *w, QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton,
                  Qt::MouseButtons held = Qt::NoButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QPointF local(x, y);
    QMouseEvent e(type, local, w->mapToGlobal(local), button, held, mods);
    QApplication::sendEvent(w, &e);
}

inline void Press(QWidget *w, int x, int y, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Mouse(w, QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton, mods);
}
inline void Move(QWidget *w, int x, int y, bool held, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Mouse(w, QEvent::MouseMove, x, y, Qt::NoButton, held ? Qt::LeftButton : Qt::NoButton, mods);
}
inline void Release(QWidget *w, int x, int y, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Mouse(w, QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton, mods);
}
inline void DoubleClick(QWidget *w, int x, int y)
{
    Press(w, x, y);
    Release(w, x, y);
    Mouse(w, QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, Qt::LeftButton);
    Release(w, x, y);
}
inline void Wheel(QWidget *w, int x, int y, int delta)
{
    QPointF local(x, y);
    QWheelEvent e(local, w->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}
inline void Key(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &up);
}

}  // namespace synthetic
