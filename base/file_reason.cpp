/*
 * Turns error codes into player-facing text in layers: the two narrower functions answer the codes
 * that mean something special for their step and pass the rest to file_reason, so a reason added
 * there reaches all three.
 */
#include "base/file_reason.h"

#include <cerrno>

#include "base/files.h"
#include "base/text.h"

namespace brenvo {

std::string file_reason(int e) {
  switch (e) {
  case ENOTDIR:
  case EEXIST:
    return "на её месте лежит файл";
  case ENAMETOOLONG:
    return "слишком длинное имя";
  case EACCES:
  case EPERM:
    return "нет доступа";
  case ENOSPC:
  case EDQUOT:
    return "нет места на диске";
  case EROFS:
    return "диск доступен только для чтения";
  case ELOOP:
    return "на её месте ссылка";
  case ENOENT:
    return "папка не найдена";
  case EIO:
    return "ошибка чтения или записи диска";
  case EISDIR:
    return "на месте файла папка";
  case EBUSY:
  case ETXTBSY:
    return "файл занят";
  case EFBIG:
    return "файл слишком большой";
  // The number is kept so an unlisted error can still be identified: EINVAL, 22 on Linux, reads
  // "системная ошибка 22" here, while stored_file_reason words it itself.
  default:
    return "системная ошибка " + std::to_string(e);
  }
}

std::string stored_file_reason(int e) {
  switch (e) {
  case EFBIG:
    // Bytes to whole MiB, rounded down: 3145728 >> 20 gives 3.
    return "файл больше " + std::to_string(kStoredFileReadBound >> 20) + " МиБ";
  case EINVAL:
    return "это не обычный файл";
  default:
    return file_reason(e);
  }
}

std::string store_reason(int e, const std::string& path) {
  // link_target follows a chain of links, so the text names its end, not the first hop.
  if (e == kStoreLinkToNoFile)
    return utf8_lossy(path) + " — ссылка на " + utf8_lossy(link_target(path)) +
           ", а это не обычный файл";
  if (e == kStoreNoticeIsFolder)
    return utf8_lossy(store_notice_path(path)) + " — " + file_reason(EISDIR);
  if (e == kStoreKeptNamesUsed)
    return "рядом уже " + std::to_string(kStoreKeptNamesMax) +
           " сохранённых копий испорченного файла, удалите лишние";
  return file_reason(e);
}

} // namespace brenvo
