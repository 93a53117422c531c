/*
 * Hands each call, with its arguments unchanged, to the method of the same name on one wrapped
 * object and gives back what that returns, so result codes, handles and out-parameters come
 * straight from it. Wrappers can be stacked: a call goes down through the layers until one answers
 * it itself or the innermost object is reached. Calls that the wrapped object makes on itself do
 * not come back up, so overriding one method does not change others that may use it inside.
 */
#pragma once
// A Files that passes every call to another Files: wrappers that watch or
// change some calls (the fault layers, test doubles) derive from it and
// override only those.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace adrfix::platform {

class ForwardingFiles : public platform::Files {
 public:
  // The wrapped object is held by reference and not owned, so it must outlive this one.
  explicit ForwardingFiles(platform::Files& base) : base_(base) {}

  // The handle stored in h is the one the wrapped object gave out. A derived class that hands out
  // handles of its own must translate them in every method that takes one, CopyAccess,
  // AllocatedSize and UnlockDirectory included.
  int Create(const std::string& p, platform::FileHandle& h) override { return base_.Create(p, h); }
  int Open(const std::string& p, platform::FileHandle& h) override { return base_.Open(p, h); }
  int OpenReadOnly(const std::string& p, platform::FileHandle& h) override {
    return base_.OpenReadOnly(p, h);
  }
  int CopyAccess(const std::string& m, platform::FileHandle h) override {
    return base_.CopyAccess(m, h);
  }
  int Close(platform::FileHandle h) override { return base_.Close(h); }
  int ReadAt(platform::FileHandle h, std::int64_t o, void* b, std::size_t c,
             std::size_t& d) override {
    return base_.ReadAt(h, o, b, c, d);
  }
  int WriteAt(platform::FileHandle h, std::int64_t o, const void* b, std::size_t c,
              std::size_t& d) override {
    return base_.WriteAt(h, o, b, c, d);
  }
  int Length(platform::FileHandle h, std::int64_t& l) override { return base_.Length(h, l); }
  int Commit(platform::FileHandle h) override { return base_.Commit(h); }
  void StartWriteBack(platform::FileHandle h) override { base_.StartWriteBack(h); }
  int Delete(const std::string& p) override { return base_.Delete(p); }
  int Rename(const std::string& f, const std::string& t) override { return base_.Rename(f, t); }
  int Replace(const std::string& f, const std::string& t) override { return base_.Replace(f, t); }
  int ListDirectory(const std::string& d, std::vector<platform::DirEntry>& e) override {
    return base_.ListDirectory(d, e);
  }
  int ListNames(const std::string& d, std::vector<std::string>& n) override {
    return base_.ListNames(d, n);
  }
  int OpenEntry(const std::string& p, platform::FileHandle& h,
                platform::EntryStatus& s) override {
    return base_.OpenEntry(p, h, s);
  }
  platform::FileKind KindOf(const std::string& p) override { return base_.KindOf(p); }
  int SyncDirectory(const std::string& d) override { return base_.SyncDirectory(d); }
  int Link(const std::string& f, const std::string& t) override { return base_.Link(f, t); }
  std::string ResolveLinks(const std::string& p) override { return base_.ResolveLinks(p); }
  int MakeDirectory(const std::string& d) override { return base_.MakeDirectory(d); }
  int RemoveDirectory(const std::string& d) override { return base_.RemoveDirectory(d); }
  bool DirectoryExists(const std::string& d) override { return base_.DirectoryExists(d); }
  int CurrentDirectory(std::string& d) override { return base_.CurrentDirectory(d); }
  std::string ExpandPath(const std::string& p) override { return base_.ExpandPath(p); }
  int LockDirectory(const std::string& d, bool shared, platform::FileHandle& h) override {
    return base_.LockDirectory(d, shared, h);
  }
  void UnlockDirectory(const std::string& d, platform::FileHandle h) override {
    base_.UnlockDirectory(d, h);
  }
  std::string RealPath(const std::string& p) override { return base_.RealPath(p); }
  int FreeSpace(const std::string& d, std::int64_t& bytes, std::uint64_t& device) override {
    return base_.FreeSpace(d, bytes, device);
  }
  int AllocatedSize(platform::FileHandle h, std::int64_t& bytes) override {
    return base_.AllocatedSize(h, bytes);
  }
  int SystemErrorFor(int code) const override { return base_.SystemErrorFor(code); }
  // Asks the wrapped object, which knows nothing of a failure made up by a wrapper. A class that
  // invents failures must override this too if callers are to read a matching code.
  int LastFailureCode() const override { return base_.LastFailureCode(); }

 protected:
  // Protected so that an override can still pass the call on, before or after its own work.
  platform::Files& base_;
};

}  // namespace adrfix::platform
