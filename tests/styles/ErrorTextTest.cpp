#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "styles/ErrorText.h"

namespace {

const std::string kNumberOpen = "（错误号 ";

// Whether text holds a character of the CJK Unified Ideographs block
// (three-byte UTF-8 from E4 B8 80 to E9 BF BF).
bool HasChinese(const std::string& text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((lead > 0xE4 && lead <= 0xE9) || (lead == 0xE4 && next >= 0xB8)) return true;
  }
  return false;
}

std::string Fallback(int err) {
  return std::string(std::strerror(err)) + kNumberOpen + std::to_string(err) + "）";
}

// Every error number reads either as a Chinese reason of its own or as the
// system's text with the number, never as something in between.
TEST(ErrorText, EachNumberHasAChineseReasonOrTheSystemTextWithItsNumber) {
  std::map<std::string, int> reasons;
  for (int err = 1; err < 140; ++err) {
    const std::string text = ErrorText(err);
    if (text == Fallback(err)) continue;
    EXPECT_TRUE(HasChinese(text)) << "errno " << err << ": " << text;
    EXPECT_EQ(text.find(kNumberOpen), std::string::npos) << "errno " << err;
    EXPECT_FALSE(text.empty() || text.back() == ' ' || text.front() == ' ') << "errno " << err;
    const auto [other, added] = reasons.emplace(text, err);
    EXPECT_TRUE(added) << "errno " << err << " reads like errno " << other->second;
  }
  EXPECT_GE(reasons.size(), 12u) << "the common file failures";
}

// What a user meets with files reads in Chinese, and says what went wrong.
TEST(ErrorText, CommonFileFailuresSayWhatWentWrong) {
  struct TCase {
    int Err;
    const char* Says;
  };
  for (const TCase& c : {TCase{EACCES, "权限"},
                         {EROFS, "只读"},
                         {ENOSPC, "空间"},
                         {ENOENT, "不存在"},
                         {EEXIST, "已存在"},
                         {ENAMETOOLONG, "太长"},
                         {EISDIR, "文件夹"},
                         {ENOTDIR, "文件夹"},
                         {EPERM, "不被允许"},
                         {EIO, "输入/输出"},
                         {EDQUOT, "配额"},
                         {EXDEV, "跨文件系统"}}) {
    const std::string text = ErrorText(c.Err);
    EXPECT_NE(text.find(c.Says), std::string::npos) << "errno " << c.Err << ": " << text;
    EXPECT_NE(text, Fallback(c.Err));
  }
}

TEST(ErrorText, RareFailuresKeepTheSystemTextAndTheNumber) {
  for (int err : {EPROTO, ENOTSOCK, EDOM}) EXPECT_EQ(ErrorText(err), Fallback(err));
  // A number the system does not know still names itself.
  const std::string unknown = ErrorText(98765);
  EXPECT_NE(unknown.find("（错误号 98765）"), std::string::npos) << unknown;
}

}  // namespace
