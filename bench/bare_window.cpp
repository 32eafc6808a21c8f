// bare_window: what Qt alone costs to start a window like the editor's, the
// yardstick of bench/start-time.sh. The same size and window font, eight rows
// of Chinese labels with a 72-entry pick-list each, and one button; no
// settings, no drum styles, no synthesizer.

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace {

constexpr int kRows = 8;
constexpr int kEntries = 72;
constexpr int kFirstRowTop = 56;
constexpr int kRowHeight = 24;

const char* const kRowNames[kRows] = {"低音鼓",   "军鼓",     "闭合踩镲", "开放踩镲",
                                      "低音通鼓", "高音通鼓", "吊镲",     "沙锤"};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QFont::insertSubstitutions(
      QStringLiteral("宋体"),
      {"SimSun", "AR PL UMing CN", "Noto Serif CJK SC", "WenQuanYi Zen Hei", "Noto Sans CJK SC"});
  QFont font(QStringLiteral("宋体"));
  font.setPixelSize(12);

  QWidget window;
  window.setWindowTitle(QStringLiteral("bare window 空白窗口"));
  window.setFont(font);
  window.setFixedSize(632, 329);
  QStringList entries;
  for (int k = 0; k < kEntries; ++k) entries << QStringLiteral("打击乐器 %1").arg(k + 35);
  for (int i = 0; i < kRows; ++i) {
    const int top = kFirstRowTop + kRowHeight * i;
    auto* label = new QLabel(QString::fromUtf8(kRowNames[i]), &window);
    label->setGeometry(8, top + 4, 54, 14);
    auto* list = new QComboBox(&window);
    list->setGeometry(64, top, 154, 20);
    list->setMaxVisibleItems(8);
    list->addItems(entries);
    auto* pattern = new QLabel(QStringLiteral("节拍 XXXX XXXX XXXX XXXX"), &window);
    pattern->setGeometry(227, top + 4, 380, 14);
  }
  auto* button = new QPushButton(QStringLiteral("测试鼓点"), &window);
  button->setGeometry(464, 264, 75, 25);
  window.show();
  return application.exec();
}
