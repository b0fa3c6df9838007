/*
 * Hides the dirudoz window and announces it.
 */
#include "core/handbook/handbook.h"

namespace brenvo {

void hide_dirudoz_window(shell::App& app) {
  if (auto w = app.get_window("dirudoz"))
    (void)w->hide();
  // Sent even when no window exists or hiding fails.
  app.emit("dirudoz:visible", false);
}

} // namespace brenvo
