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
  if (event->isAutoRepeat() || !arena_) return;
  const int key = event->key();
  const Preferences& prefs = controller_.settings().preferences();
  if (spectator_fullscreen() && prefs.exit_on_key && key != Qt::Key_Space && key != Qt::Key_Escape) {
    controller_.stop(false);
    event->accept();
    return;
  }
  // A press whose release was lost is ignored until the release comes.
  if (!held_.insert(key).second) return;

  switch (key) {
    case Qt::Key_Escape:
      if (controller_.session().paused) {
        controller_.stop();
      } else {
        controller_.pause();
      }
      break;
    case Qt::Key_Space:
      if (controller_.session().paused) {
        controller_.resume();
      } else if (!controller_.playable()) {
        controller_.pause();
      } else if (arena_->player_ship()) {
        controller_.sound().handoff();
        arena_->release_control();
        clear_boost();
        reset_mouse_exit();
        show_hint();
      } else {
        take_helm();
      }
      break;
    case Qt::Key_M:
      if (controller_.session().paused && controller_.playable()) {
        controller_.sound().toggle_muted();
        show_hint();
        update();
      }
      break;
    case Qt::Key_Shift: update_boost(); break;
    case Qt::Key_F11:
      if (windowed_) {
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
  controller_.sound().handoff();
  for (BattleWindow* w : controller_.session().windows) {
    if (w->arena_) w->arena_->release_control();
    w->clear_boost();
  }
  const QPoint global = controller_.cursor_pos();
  BattleWindow* target = this;
  for (BattleWindow* w : controller_.session().windows) {
    if (w->geometry().contains(global)) {
      target = w;
      break;
    }
  }
  if (!target->arena_) return;
  target->pointer(QPointF(target->mapFromGlobal(global)));
  if (target->arena_->take_control()) {
    target->activateWindow();
    target->setFocus();
    controller_.sound().play(*target->arena_);
  }
  target->show_hint();
}

void BattleWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) return;
  held_.erase(event->key());
  update_boost();
}

void BattleWindow::enterEvent(QEnterEvent* event) {
  pointer_told(event->globalPosition().toPoint());
  QWidget::enterEvent(event);
}

void BattleWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!arena_) return;
  const QPoint global = event->globalPosition().toPoint();
  const bool measured = mouse_anchor_.has_value();  // else this is where the pointer is, to measure from
  pointer_told(global);
  if (measured && mouse_should_dismiss(global)) {
    controller_.stop(false);
    return;
  }
  pointer(event->position());
  if (controller_.session().paused) hint_at_ = controller_.now();
}

void BattleWindow::mousePressEvent(QMouseEvent* event) {
  if (!arena_) return;
  pointer_told(event->globalPosition().toPoint());
  if (spectator_fullscreen() && controller_.settings().preferences().exit_on_mouse_button) {
    controller_.stop(false);
    event->accept();
    return;
  }
  const QPointF at = event->position();
  pointer(at);
  const bool left = event->button() == Qt::LeftButton;
  if (controller_.session().paused) {
    hint_at_ = controller_.now();
    if (!left) return;
    if (mute_rect_ && mute_rect_->contains(at)) {
      controller_.sound().toggle_muted();
    } else if (purchase_rect_ && purchase_rect_->contains(at) && !controller_.store_url().empty()) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(controller_.store_url())));
    }
  } else if (left && pause_button_ && pause_button_->contains(at)) {
    controller_.pause();
  } else if (left) {
    boost_button_ = true;
    update_boost();
  }
}

void BattleWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  boost_button_ = false;
  update_boost();
}

void BattleWindow::wheelEvent(QWheelEvent* event) {
  if (arena_) {
    if (spectator_fullscreen() && controller_.settings().preferences().exit_on_mouse_button) {
      controller_.stop(false);
    } else if (controller_.session().paused) {
      hint_at_ = controller_.now();
    }
  }
  event->accept();
}

void BattleWindow::focusOutEvent(QFocusEvent* event) {
  clear_boost();
  if (arena_ && arena_->player_ship()) controller_.pause();
  QWidget::focusOutEvent(event);
}

void BattleWindow::closeEvent(QCloseEvent* event) {
  if (!controller_.session().stopping) controller_.stop();
  event->accept();
}

}  // namespace lumarch
