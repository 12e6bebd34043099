#include "platform/netware.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace zvmig {
namespace {

namespace fs = std::filesystem;

// Servers SRV (volume SYS) and SRV2 (volume VOL2), drive D on the host's /dev.
class NetWareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zvmig-netware-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/SRV/SYS/FAX");
    fs::create_directories(root_ + "/SRV2/VOL2/LISTS");
    cfg_.loaded = true;
    cfg_.defaultServer = "SRV";
    cfg_.acceptNetWareForm = false;  // the NetWare services do not depend on the client's forms
    cfg_.drives = {{'D', "/dev"}};
    cfg_.servers = {{"SRV", root_ + "/SRV"}, {"Srv2", root_ + "/SRV2"}};
    cfg_.directoryFile = root_ + "/directory.ini";
    fs_ = MakeHostFileSystem(cfg_);
    nw_ = MakeNetWare(cfg_, fs_.get());
  }
  void TearDown() override {
    nw_.reset();
    fs_.reset();
    fs::remove_all(root_);
  }

  void Put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
  WorkstationConfig cfg_;
  std::unique_ptr<FileSystem> fs_;
  std::unique_ptr<NetWare> nw_;
};

TEST_F(NetWareTest, ConnectionIsThePositionOfTheServer) {
  uint16_t conn = 0;
  EXPECT_EQ(nw_->GetConnectionID("SRV", 0, &conn), 0);
  EXPECT_EQ(conn, 1);
  EXPECT_EQ(nw_->GetConnectionID("srv2", 0, &conn), 0);
  EXPECT_EQ(conn, 2);
  conn = 77;
  EXPECT_NE(nw_->GetConnectionID("SRV3", 0, &conn), 0);
  EXPECT_EQ(conn, 77);
}

TEST_F(NetWareTest, FileInformationCarriesTheCreationDateWord) {
  struct Case {
    const char* xattr;  // null: none
    uint16_t word;
  } cases[] = {{"0x1234", 0x1234}, {"4660", 0x1234}, {"0XFFFF", 0xFFFF}, {"65536", 0},
               {"12abc", 0},       {"", 0},          {nullptr, 0}};
  const std::string host = root_ + "/SRV2/VOL2/LISTS/Old.lcf";
  Put("SRV2/VOL2/LISTS/Old.lcf", std::string(300, 'l'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xattr ? c.xattr : "(none)");
    removexattr(host.c_str(), kCreationDateXattr);
    if (c.xattr) {
      ASSERT_EQ(setxattr(host.c_str(), kCreationDateXattr, c.xattr, strlen(c.xattr), 0), 0);
    }
    uint8_t info[36];
    memset(info, 0xAA, sizeof info);
    int16_t iter = -1;
    // A path without a server is one on the connection's server.
    ASSERT_EQ(nw_->ScanFileInformation(2, 0, "VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
    EXPECT_EQ(info[kFileInfoCreationDateOffset] | (info[kFileInfoCreationDateOffset + 1] << 8),
              c.word);
    EXPECT_STREQ(reinterpret_cast<const char*>(info + file_info::kNameOffset), "OLD.LCF");
    EXPECT_EQ(info[file_info::kSizeOffset] | (info[file_info::kSizeOffset + 1] << 8), 300);
    EXPECT_EQ(info[file_info::kArchiveTimeOffset], 0);
  }
  uint8_t info[36];
  int16_t iter = -1;
  EXPECT_EQ(nw_->ScanFileInformation(2, 0, "SRV2/VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(1, 0, "VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(2, 0, "VOL2:LISTS/NONE.LCF", 1, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(2, 0, "VOL2:LISTS", 1, &iter, info), 0);  // a folder
  EXPECT_NE(nw_->ScanFileInformation(2, 0, "VOL2:../../SRV/SYS/FAX", 0x10, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(3, 0, "VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
}

TEST_F(NetWareTest, ServerCopyMovesEveryByteBetweenOpenFiles) {
  std::string data(5 * 1024 * 1024 + 77, '\0');
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  Put("SRV/SYS/FAX/BIG.DCX", data);
  int src = fs_->Open("\\\\SRV\\SYS\\FAX\\BIG.DCX", 0x8000, kSH_DENYNO, 0);
  int dst = fs_->Open("\\\\SRV\\SYS\\FAX\\COPY.DCX", 0x8301, 0, kS_IWRITE);
  ASSERT_GE(src, 0);
  ASSERT_GE(dst, 0);
  // Bytes the destination's handle has collected reach the file before the copy.
  ASSERT_EQ(fs_->Write(dst, "head", 4), 4);
  uint32_t copied = 0;
  EXPECT_EQ(nw_->FileServerFileCopy(src, dst, 0, 4, static_cast<uint32_t>(data.size()), &copied),
            0);
  EXPECT_EQ(copied, data.size());
  EXPECT_EQ(fs_->Seek(src, 0, kSEEK_CUR), 0);  // positions do not move
  // Asking for more than the source has is a failure, with the bytes there were copied.
  EXPECT_NE(nw_->FileServerFileCopy(src, dst, 1000, 0, static_cast<uint32_t>(data.size()), &copied),
            0);
  EXPECT_EQ(copied, data.size() - 1000);
  EXPECT_NE(nw_->FileServerFileCopy(src, 99, 0, 0, 1, &copied), 0);
  fs_->Close(src);
  fs_->Close(dst);
  std::string got = Get("SRV/SYS/FAX/COPY.DCX");
  ASSERT_EQ(got.size(), data.size() + 4);
  EXPECT_TRUE(got.compare(0, data.size() - 1000, data, 1000, data.size() - 1000) == 0);
  EXPECT_TRUE(got.compare(data.size() - 1000, std::string::npos, data, data.size() - 1004) == 0);
}

// /dev/zero is no regular file: the kernel refuses to copy from it and the read/write loop
// does the work.
TEST_F(NetWareTest, ServerCopyFallsBackWhereTheKernelRefuses) {
  Put("SRV/SYS/FAX/OUT.DAT", std::string(10, 'x'));
  int src = fs_->Open("D:\\zero", 0x8000, kSH_DENYNO, 0);
  int dst = fs_->Open("\\\\SRV\\SYS\\FAX\\OUT.DAT", 0x8002, kSH_DENYNO, 0);
  ASSERT_GE(src, 0);
  ASSERT_GE(dst, 0);
  uint32_t copied = 0;
  const uint32_t count = 3 * static_cast<uint32_t>(kCopyFallbackBufferSize) + 5;
  EXPECT_EQ(nw_->FileServerFileCopy(src, dst, 0, 2, count, &copied), 0);
  EXPECT_EQ(copied, count);
  fs_->Close(src);
  fs_->Close(dst);
  EXPECT_EQ(Get("SRV/SYS/FAX/OUT.DAT"), "xx" + std::string(count, '\0'));
}

TEST_F(NetWareTest, BinderyLookupByNameOnTheConnectionsServer) {
  Put("directory.ini",
      "[bindery.SRV]\r\nZENTRIVO = 0x00010001\r\njoe=0x00010002\r\nBAD = zz\r\n"
      "[bindery.SRV2]\r\nANN = 65536\r\n");
  struct Case {
    uint16_t conn;
    const char* name;
    uint16_t type;
    bool found;
    uint32_t id;
  } cases[] = {
      {1, "ZENTRIVO", 0x0100, true, 0x00010001},
      {1, "Joe", 0x0100, true, 0x00010002},
      {2, "ann", 0x0100, true, 0x00010000},
      {1, "ANN", 0x0100, false, 0},
      {1, "BAD", 0x0100, false, 0},
      {1, "JOE", 0x0200, false, 0},
      {3, "JOE", 0x0100, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t id = 0;
    uint16_t rc = nw_->GetObjectID(c.conn, c.name, c.type, &id);
    EXPECT_EQ(rc == 0, c.found) << c.conn << " " << c.name;
    if (c.found) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
  fs::remove(root_ + "/directory.ini");
  uint32_t id = 0;
  EXPECT_NE(nw_->GetObjectID(1, "JOE", 0x0100, &id), 0);
}

}  // namespace
}  // namespace zvmig
