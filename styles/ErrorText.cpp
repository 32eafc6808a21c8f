#include "styles/ErrorText.h"

#include <cerrno>
#include <system_error>

namespace {

struct TErrorTextEntry {
  int Err;
  const char* Text;
};

// What a save or a read can run into on a desktop: permissions, space, names,
// removable and network media.
constexpr TErrorTextEntry kErrorTexts[] = {
    {EPERM, "操作不被允许"},
    {EACCES, "没有访问权限"},
    {EROFS, "文件系统是只读的"},
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "超出磁盘配额"},
    {ENOENT, "文件或文件夹不存在"},
    {ENOTDIR, "路径中有一项不是文件夹"},
    {EISDIR, "这是一个文件夹"},
    {EEXIST, "文件已存在"},
    {EIO, "输入/输出错误"},
    {ENAMETOOLONG, "文件名太长"},
    {ELOOP, "符号链接层数过多"},
    {EFBIG, "文件太大"},
    {EBUSY, "文件或设备正忙"},
    {ETXTBSY, "文件正被使用"},
    {EMFILE, "打开的文件过多"},
    {ENFILE, "系统中打开的文件过多"},
    {ENOMEM, "内存不足"},
    {EXDEV, "不能跨文件系统移动文件"},
    {ENODEV, "设备不存在"},
    {ENXIO, "设备不存在或未连接"},
    {ESTALE, "网络文件已失效"},
    {ETIMEDOUT, "连接超时"},
    {EINVAL, "参数无效"},
};

}  // namespace

std::string ErrorText(int err) {
  for (const TErrorTextEntry& entry : kErrorTexts)
    if (entry.Err == err) return entry.Text;
  return std::system_category().message(err) + "（错误号 " + std::to_string(err) + "）";
}
