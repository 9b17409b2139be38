// What a battle window does with keys, the mouse, focus and closing: pause,
// resume and stop, the helm and boost, mute, the store line, and the exit
// preferences of a full-screen session that the user only watches.
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

#include "shell/battle_window.hpp"
#include "shell/controller.hpp"

namespace lumarch {

void BattleWindow::keyPressEvent(QKeyEvent* event) {
  if (event->isAutoRepeat() || !arena) return;
  const int key = event->key();
  const Preferences& prefs = controller.settings().preferences();
  if (spectator_fullscreen() && prefs.exit_on_key && key != Qt::Key_Space && key != Qt::Key_Escape) {
    controller.stop(false);
    event->accept();
    return;
  }
  // A press whose release was lost is ignored until the release comes.
  if (!held.insert(key).second) return;

  switch (key) {
    case Qt::Key_Escape:
      if (controller.session().paused) {
        controller.stop();
      } else {
        controller.pause();
      }
      break;
    case Qt::Key_Space:
      if (controller.session().paused) {
        controller.resume();
      } else if (!controller.playable()) {
        controller.pause();
      } else if (arena->player_ship()) {
        controller.sound().handoff();
        arena->release_control();
        clear_boost();
        reset_mouse_exit();
        show_hint();
      } else {
        take_helm();
      }
      break;
    case Qt::Key_M:
      if (controller.session().paused && controller.playable()) {
        controller.sound().toggle_muted();
        show_hint();
        update();
      }
      break;
    case Qt::Key_Shift: update_boost(); break;
    case Qt::Key_F11:
      if (windowed) {
        if (isFullScreen()) {
          showNormal();
        } else {
          showFullScreen();
        }
      }
      break;
    default: break;
  }
  event->accept();
}

// At most one ship in the whole session is under the helm: the one nearest the
// pointer in the window the pointer is over.
void BattleWindow::take_helm() {
  controller.sound().handoff();
  for (BattleWindow* w : controller.session().windows) {
    if (w->arena) w->arena->release_control();
    w->clear_boost();
  }
  const QPoint global = controller.cursor_pos();
  BattleWindow* target = this;
  for (BattleWindow* w : controller.session().windows) {
    if (w->geometry().contains(global)) {
      target = w;
      break;
    }
  }
  if (!target->arena) return;
  target->pointer(QPointF(target->mapFromGlobal(global)));
  if (target->arena->take_control()) {
    target->activateWindow();
    target->setFocus();
    controller.sound().play(*target->arena);
  }
  target->show_hint();
}

void BattleWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) return;
  held.erase(event->key());
  update_boost();
}

void BattleWindow::enterEvent(QEnterEvent* event) {
  pointer_told(event->globalPosition().toPoint());
  QWidget::enterEvent(event);
}

void BattleWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!arena) return;
  const QPoint global = event->globalPosition().toPoint();
  const bool measured = mouse_anchor.has_value();  // else this is where the pointer is, to measure from
  pointer_told(global);
  if (measured && mouse_should_dismiss(global)) {
    controller.stop(false);
    return;
  }
  pointer(event->position());
  if (controller.session().paused) hint_at = controller.now();
}

void BattleWindow::mousePressEvent(QMouseEvent* event) {
  if (!arena) return;
  pointer_told(event->globalPosition().toPoint());
  if (spectator_fullscreen() && controller.settings().preferences().exit_on_mouse_button) {
    controller.stop(false);
    event->accept();
    return;
  }
  const QPointF at = event->position();
  pointer(at);
  const bool left = event->button() == Qt::LeftButton;
  if (controller.session().paused) {
    hint_at = controller.now();
    if (!left) return;
    if (mute_rect && mute_rect->contains(at)) {
      controller.sound().toggle_muted();
    } else if (purchase_rect && purchase_rect->contains(at) && !controller.store_url().empty()) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(controller.store_url())));
    }
  } else if (left && pause_button && pause_button->contains(at)) {
    controller.pause();
  } else if (left) {
    boost_button = true;
    update_boost();
  }
}

void BattleWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  boost_button = false;
  update_boost();
}

void BattleWindow::wheelEvent(QWheelEvent* event) {
  if (arena) {
    if (spectator_fullscreen() && controller.settings().preferences().exit_on_mouse_button) {
      controller.stop(false);
    } else if (controller.session().paused) {
      hint_at = controller.now();
    }
  }
  event->accept();
}

void BattleWindow::focusOutEvent(QFocusEvent* event) {
  clear_boost();
  if (arena && arena->player_ship()) controller.pause();
  QWidget::focusOutEvent(event);
}

void BattleWindow::closeEvent(QCloseEvent* event) {
  if (!controller.session().stopping) controller.stop();
  event->accept();
}

}  // namespace lumarch
