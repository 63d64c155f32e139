/*
 * Forwards the inner store's two callbacks to this view's handlers, each only when set, with the
 * view rather than the store as sender; Setup names the channel and passes empty and zero values
 * for the rest.
 */
#include "store/quorin_view.h"

namespace quorin {

TQuorinView::TQuorinView(const Clock& clock, FileSystem& fs) : store_(clock, fs) {
  // Captures this, so the handlers stay bound to this object's address.
  store_.OnTrueLine = [this](TQuorin&, int64_t recNo, const std::string& line, TDateTime dateTime,
                             uint8_t colorNo, uint8_t bits) {
    if (OnTrueLine) OnTrueLine(*this, recNo, line, dateTime, colorNo, bits);
  };
  store_.OnPassOver = [this](TQuorin&, int64_t firstRecNo, int64_t count) {
    if (OnPassOver) OnPassOver(*this, firstRecNo, count);
  };
}

void TQuorinView::Setup(int quorinNo, const std::string& baseDir) {
  store_.Setup(quorinNo, baseDir, "", 0, 0);
}

}  // namespace quorin
