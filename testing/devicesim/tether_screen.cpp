#include "devicesim/tether_screen.h"

#include <utility>

namespace devicesim {
namespace {

// Rows of the tethering list and of the hotspot page, top to bottom.
constexpr int kTetherRows = 3;   // Wi-Fi hotspot, USB tethering, Bluetooth tethering
constexpr int kHotspotRows = 4;  // Hotspot name, Security, Hotspot password, Turn off automatically
constexpr int kRowHotspotName = 0;
constexpr int kRowSecurity = 1;
constexpr int kRowHotspotPassword = 2;
// Android refuses to save a WPA2 passphrase outside 8 to 63 characters.
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 63;

// Removes the last UTF-8 character, as the delete key does with the cursor at the end.
void erase_last_character(std::string& text) {
  if (text.empty()) return;
  std::size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  text.erase(i);
}

}  // namespace

TetherScreen::TetherScreen(std::string ssid, std::string password)
    : ssid_(std::move(ssid)), password_(std::move(password)) {}

void TetherScreen::open() {
  page_ = Page::TetherList;
  row_ = -1;
  text_.clear();
}

void TetherScreen::close() {
  page_ = Page::Closed;
  row_ = -1;
  text_.clear();
}

void TetherScreen::move(int delta) {
  const int rows = page_ == Page::TetherList ? kTetherRows : kHotspotRows;
  // The first key press only brings the focus onto the first row.
  if (row_ < 0) {
    row_ = 0;
    return;
  }
  row_ += delta;
  if (row_ < 0) row_ = 0;
  if (row_ >= rows) row_ = rows - 1;
}

void TetherScreen::enter() {
  switch (page_) {
    case Page::Closed:
      return;
    case Page::TetherList:
      if (row_ == 0) {
        page_ = Page::Hotspot;
        row_ = -1;
      }
      return;
    case Page::Hotspot:
      if (row_ == kRowHotspotName || row_ == kRowSecurity || row_ == kRowHotspotPassword) {
        field_ = row_ == kRowHotspotName ? Field::Name
                 : row_ == kRowSecurity  ? Field::Security
                                         : Field::Password;
        text_ = field_ == Field::Name ? ssid_ : field_ == Field::Password ? password_ : "";
        focus_ = field_ == Field::Security ? Focus::Cancel : Focus::Text;
        page_ = Page::Dialog;
      }
      return;
    case Page::Dialog:
      if (focus_ == Focus::Text) {
        focus_ = Focus::Cancel;  // the keyboard's action key leaves the field
      } else if (focus_ == Focus::Cancel) {
        page_ = Page::Hotspot;
        text_.clear();
      } else {
        save();
      }
      return;
  }
}

void TetherScreen::save() {
  if (field_ == Field::Password) {
    if (text_.size() < kMinPassword || text_.size() > kMaxPassword) return;  // Save is disabled
    password_ = text_;
  } else if (field_ == Field::Name) {
    if (text_.empty()) return;
    ssid_ = text_;
  }
  page_ = Page::Hotspot;
  text_.clear();
}

void TetherScreen::key(int code) {
  if (page_ == Page::Closed) return;
  if (code == kKeyBack) {
    if (page_ == Page::Dialog)
      page_ = Page::Hotspot, text_.clear();
    else if (page_ == Page::Hotspot)
      page_ = Page::TetherList, row_ = 0;
    else
      close();
    return;
  }
  if (code == kKeyEnter || code == kKeyDpadCenter) return enter();
  if (page_ == Page::Dialog) {
    switch (code) {
      case kKeyDel:
        if (focus_ == Focus::Text) erase_last_character(text_);
        return;
      case kKeyDpadDown:
        if (focus_ == Focus::Text) focus_ = Focus::Cancel;
        return;
      case kKeyDpadUp:
        if (field_ != Field::Security) focus_ = Focus::Text;
        return;
      case kKeyDpadRight:
        if (focus_ == Focus::Cancel) focus_ = Focus::Save;
        return;
      case kKeyDpadLeft:
        if (focus_ == Focus::Save) focus_ = Focus::Cancel;
        return;
      default:
        return;
    }
  }
  if (code == kKeyDpadDown) move(1);
  if (code == kKeyDpadUp) move(-1);
}

void TetherScreen::type(std::string_view text) {
  if (page_ == Page::Dialog && focus_ == Focus::Text) text_ += text;
}

}  // namespace devicesim
