#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "styles/ErrorText.h"

namespace {

struct TErrorCase {
  int Err;
  const char* Text;
};

TEST(ErrorText, CommonFileFailuresReadInChinese) {
  for (const TErrorCase& c : {TErrorCase{EACCES, "没有访问权限"},
                              {EPERM, "操作不被允许"},
                              {EROFS, "文件系统是只读的"},
                              {ENOSPC, "磁盘空间不足"},
                              {EDQUOT, "超出磁盘配额"},
                              {ENOENT, "文件或文件夹不存在"},
                              {ENOTDIR, "路径中有一项不是文件夹"},
                              {EISDIR, "这是一个文件夹"},
                              {EIO, "输入/输出错误"},
                              {ENAMETOOLONG, "文件名太长"},
                              {EMFILE, "打开的文件过多"},
                              {EXDEV, "不能跨文件系统移动文件"}})
    EXPECT_EQ(ErrorText(c.Err), c.Text) << "errno " << c.Err;
}

TEST(ErrorText, RareFailuresKeepTheSystemTextAndTheNumber) {
  for (int err : {EPROTO, ENOTSOCK, EDOM}) {
    const std::string text = ErrorText(err);
    EXPECT_EQ(text, std::string(std::strerror(err)) + "（错误号 " + std::to_string(err) + "）");
  }
  // A number the system does not know still names itself.
  const std::string unknown = ErrorText(98765);
  EXPECT_NE(unknown.find("（错误号 98765）"), std::string::npos) << unknown;
}

}  // namespace
