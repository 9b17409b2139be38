#include "shell/battle_window.hpp"

#include <cairo.h>

#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>

#include "base/package.hpp"
#include "battle/model.hpp"
#include "shell/controller.hpp"

namespace lumarch {

namespace {

constexpr double MOUSE_EXIT_GRACE = 0.7;
constexpr int MOUSE_EXIT_DISTANCE = 10;
constexpr int PRE_RUN_STEPS = 900;  // 7.5 s: the first frame shows a battle under way

// 48 random bits from one generator seeded from system entropy, so every
// window of every session gets its own battle. For measurements that compare
// runs, LUMARCH_BATTLE_SEED=N in the environment seeds the windows' battles
// N, N + 1, ... instead, the same in every run.
std::int64_t battle_seed() {
  static std::mt19937_64 source = [] {
    std::random_device entropy;
    std::seed_seq seq{entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seq);
  }();
  static std::optional<std::int64_t> fixed = []() -> std::optional<std::int64_t> {
    const char* v = std::getenv("LUMARCH_BATTLE_SEED");
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (*end || n < 0) return std::nullopt;
    return n;
  }();
  if (fixed) return (*fixed)++;
  return static_cast<std::int64_t>(source() >> 16);
}

}  // namespace

void BattleWindow::SurfaceRelease::operator()(cairo_surface_t* s) const {
  cairo_surface_destroy(s);
}

BattleWindow::BattleWindow(Controller& controller, QScreen* screen, bool windowed)
    : QWidget(nullptr), controller_(controller), windowed_(windowed) {
  const double now = controller_.now();
  mouse_exit_after_ = now + MOUSE_EXIT_GRACE;
  hint_at_ = now;

  setWindowTitle(QString(APP_NAME) + " — Night shift");
  setWindowIcon(controller_.icon());
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);

  if (windowed_) {
    setMinimumSize(320, 240);
    const QRect area = screen->availableGeometry();
    QRect placed(0, 0, std::min(1280, area.width()), std::min(720, area.height()));
    placed.moveCenter(area.center());
    setGeometry(placed);
  } else {
    setWindowFlag(Qt::FramelessWindowHint);
    setGeometry(screen->geometry());
  }

  // Odd display shapes are clamped rather than refused by the world geometry.
  const double aspect = std::clamp(width() / double(std::max(1, height())), 0.1, 12.0);
  arena_ = std::make_unique<Arena>(aspect, battle_seed());
  for (int i = 0; i < PRE_RUN_STEPS; ++i) arena_->step(STEP);

  setCursor(Qt::BlankCursor);

  // The native window must know its screen before it shows, or a full-screen
  // window opens on the primary display.
  winId();
  if (QWindow* handle = windowHandle()) handle->setScreen(screen);
  if (windowed_) {
    show();
  } else {
    showFullScreen();
  }
}

BattleWindow::~BattleWindow() {
  image_.reset();  // the wrapper goes before the pixels it points at
}

void BattleWindow::show_hint() {
  hint_at_ = controller_.now();
}

void BattleWindow::reset_mouse_exit() {
  mouse_anchor_ = told_pointer_;
  mouse_exit_after_ = controller_.now() + MOUSE_EXIT_GRACE;
}

void BattleWindow::pointer_told(QPoint global) {
  told_pointer_ = global;
  // Within the grace the anchor follows: where the pointer settles is where it is.
  if (!mouse_anchor_ || controller_.now() < mouse_exit_after_) mouse_anchor_ = global;
}

void BattleWindow::clear_boost() {
  boost_button_ = false;
  held_.clear();
  if (arena_) arena_->boost_held = false;
}

void BattleWindow::pointer(QPointF position) {
  if (!arena_) return;
  arena_->pointer = {std::clamp(position.x() / std::max(1, width()), 0.0, 1.0),
                     std::clamp(position.y() / std::max(1, height()), 0.0, 1.0)};
}

bool BattleWindow::spectator_fullscreen() const {
  if (windowed_ || controller_.session().paused) return false;
  return std::none_of(controller_.session().windows.begin(), controller_.session().windows.end(),
                      [](const BattleWindow* w) { return w->arena_ && w->arena_->player_ship(); });
}

bool BattleWindow::mouse_should_dismiss(QPoint global) const {
  if (!spectator_fullscreen() || !controller_.settings().preferences().exit_on_mouse_move) return false;
  if (controller_.now() < mouse_exit_after_ || !mouse_anchor_) return false;
  const QPoint d = global - *mouse_anchor_;
  return std::abs(d.x()) + std::abs(d.y()) > MOUSE_EXIT_DISTANCE;
}

void BattleWindow::update_boost() {
  if (!arena_) return;
  arena_->boost_held = !controller_.session().paused && (boost_button_ || held_.contains(Qt::Key_Shift));
}

void BattleWindow::ease_hover(QPoint global, double ease) {
  ticked_pointer_ = global;
  const bool hovered = pause_button_ && pause_button_->contains(QPointF(mapFromGlobal(global)));
  hover_mix_ += ((hovered ? 1.0 : 0.0) - hover_mix_) * ease;
}

void BattleWindow::drop_arena() {
  arena_.reset();
}

const unsigned char* BattleWindow::surface_data() const {
  return surface_ ? cairo_image_surface_get_data(surface_.get()) : nullptr;
}

}  // namespace lumarch
