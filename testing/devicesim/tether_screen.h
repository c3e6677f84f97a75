// The tethering settings screen, walked with the directional pad: a list, the hotspot page and
// the edit dialogs of its name and password. Simple, but a wrong key sequence leaves the fields
// wrong, as it would on the display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace devicesim {

class TetherScreen {
 public:
  enum class Page { Closed, TetherList, Hotspot, Dialog };
  enum class Field { Name, Security, Password };
  enum class Focus { Text, Cancel, Save };

  TetherScreen(std::string ssid, std::string password);

  // Opens the screen at its list with nothing focused (am start of the settings activity).
  void open();
  // Leaves the screen (another activity started); unsaved dialog text is lost.
  void close();
  // Applies one key code (Android's numbering); unknown keys do nothing.
  void key(int code);
  // Types text into the focused text field; elsewhere it is lost.
  void type(std::string_view text);

  const std::string& ssid() const { return ssid_; }
  const std::string& password() const { return password_; }
  Page page() const { return page_; }
  // The focused row of the list or hotspot page; -1 when nothing is focused yet.
  int focus_row() const { return row_; }
  // The dialog's text as edited so far (empty outside a dialog).
  const std::string& dialog_text() const { return text_; }

 private:
  void move(int delta);
  void enter();
  void save();

  std::string ssid_, password_;
  Page page_ = Page::Closed;
  int row_ = -1;
  Field field_ = Field::Name;
  Focus focus_ = Focus::Text;
  std::string text_;
};

inline constexpr int kKeyDpadUp = 19;
inline constexpr int kKeyDpadDown = 20;
inline constexpr int kKeyDpadLeft = 21;
inline constexpr int kKeyDpadRight = 22;
inline constexpr int kKeyEnter = 66;
inline constexpr int kKeyDel = 67;
inline constexpr int kKeyBack = 4;
inline constexpr int kKeyDpadCenter = 23;

}  // namespace devicesim
