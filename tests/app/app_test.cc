// The kvtfields program as a user runs it: exit codes, messages, what it stores.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archives/sample_archive.h"
#include "engine/sqlite/db_engine.h"
#include "pg_test_server.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

struct Result {
  int exit_code;
  std::string output;  // standard output and standard error together
};

Result RunProgram(const std::string& args) {
  const std::string command = std::string(KVTFIELDS_PROGRAM) + " " + args + " 2>&1";
  Result r{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) r.output += buf.data();
  const int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = kvtsqlite::DBEngine::Open(db_);
    kvtarchive::sample::CreateSampleArchive(*engine);
  }
  int Documents() { return kvtsqlite::DBEngine::Open(db_)->DocumentCount("Fatture"); }
  std::string Enter(const std::string& sets) {
    return "enter --db " + db_ + " --archive Fatture --form Inserimento " + sets;
  }

  kvt::testing::TempDir dir_;
  std::string db_ = dir_.File("fatture.kvtdb");
};

TEST_F(AppTest, AnAcceptedDocumentIsStoredAsTyped) {
  const Result r =
      RunProgram(Enter("--set NumeroDocumento=2027 --set TipoDocumento=FAT "
                       "--set 'Cliente=beta srl' --set Quantita=2 --set Prezzo=10,5"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(Documents(), 1);
  auto doc =
      std::dynamic_pointer_cast<kvt::Dictionary>(kvtsqlite::DBEngine::Open(db_)->LoadDocument(1));
  EXPECT_EQ(kvt::CStr(doc->Item("Cliente")), "BETA SRL");  // the field's upper-case rule
  EXPECT_EQ(kvt::CStr(doc->Item("Totale")), "21,00");      // the archive's script
}

TEST_F(AppTest, ARejectedDocumentPrintsTheItalianMessagesAndStoresNothing) {
  Result r = RunProgram(Enter("--set NumeroDocumento=ab --set TipoDocumento=FAT --set Cliente=X"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("ammette solo valori numerici"), std::string::npos) << r.output;
  r = RunProgram(Enter("--set NumeroDocumento=2027"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("è obbligatorio"), std::string::npos) << r.output;
  EXPECT_EQ(Documents(), 0);
}

TEST_F(AppTest, BadInputGivesOneClearLineAndExit2) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Enter("--set Nessuno=1"), "has no field 'Nessuno'"},
      {Enter("--set TipoDocumento=XX"), "'XX' is not in the list"},
      {"show --db " + dir_.File("manca.kvtdb") + " --archive Fatture --form F", "no database file"},
      {"show --db " + db_ + " --archive Altro --form F", "no archive 'Altro'"},
      {"show --archive Fatture --form F", "--db is required"},
      {"frobnicate", "unknown command"},
  };
  for (const auto& [args, text] : cases) {
    const Result r = RunProgram(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_NE(r.output.find(text), std::string::npos) << args << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
  EXPECT_EQ(Documents(), 0);
}

TEST_F(AppTest, NothingIsStoredThatWasNotAskedForOrAfterAFailedScript) {
  auto engine = kvtsqlite::DBEngine::Open(db_);
  const std::string base =
      "--set NumeroDocumento=2027 --set TipoDocumento=FAT --set 'Cliente=beta srl'";
  struct Case {
    std::string script;  // replaces the archive's script when not empty
    std::string sets;
    int exit_code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "--set 'Email=a@b.it\t7'", 2, "control character"},
      {"", "--set Cliente=uno --set Cliente=due", 2, "given twice"},
      {"", "--set CodiceFiscale=" + std::string(17, 'X'), 2, "longer than its 16 characters"},
      {"", "--set 'Email=a\nb'", 2, "holds one line"},
      // A recompute that cannot give a whole number shows its box: nothing is stored.
      {"function aggiorna() return { 'Totale' } end\nfunction calcola() return 0/0 end",
       "--set Quantita=2", 1, "Unable to find"},
      // A check that empties the form leaves nothing to store.
      {"function valida(n, v, c) c:RemoveAll() end", "", 1, "tolto i campi"},
  };
  for (const auto& c : cases) {
    engine->PutScript("Fatture", c.script.empty() ? kvtarchive::sample::Script() : c.script);
    const Result r = RunProgram(Enter(base + " " + c.sets));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.sets << "\n" << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << c.sets << "\n" << r.output;
  }
  EXPECT_EQ(Documents(), 0);
  // A value given whole, spaces and line ends of a multi-line field included, is stored so.
  engine->PutScript("Fatture", kvtarchive::sample::Script());
  const Result r = RunProgram(Enter(base + " --set 'Note=riga uno\nriga  due'"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto doc = std::dynamic_pointer_cast<kvt::Dictionary>(engine->LoadDocument(1));
  EXPECT_EQ(kvt::CStr(doc->Item("Note")), "riga uno\r\nriga  due");
}

TEST_F(AppTest, DocumentsComeInFromCsvRowByRowAndGoOutAgain) {
  const std::string csv = dir_.File("fatture.csv");
  std::FILE* f = std::fopen(csv.c_str(), "w");
  std::fputs(
      "\xEF\xBB\xBFNumeroDocumento;DataDocumento;TipoDocumento;Cliente;Quantita;Prezzo;Note\r\n"
      "1001;05/12/2026;FAT;acme;3;12,50;\"riga uno\nriga due\"\r\n"
      "12;05/12/2026;FAT;beta;1;1,00;\r\n"
      "1003;06/12/2026;XX;gamma;1;2,00;\r\n"
      "1004;;NC;\"delta; srl\";2;3,00;\"virgolette \"\"ok\"\"\"\r\n",
      f);
  std::fclose(f);
  const std::string import =
      "documents import --db " + db_ + " --archive Fatture --form Inserimento " + csv;
  Result r = RunProgram(import + " --dry-run");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(Documents(), 0);  // a dry run stores nothing
  r = RunProgram(import);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("2 righe salvate, 2 rifiutate, di 4"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("fatture.csv:4: riga 2, campo NumeroDocumento: Il campo"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("riga 3, campo TipoDocumento"), std::string::npos) << r.output;
  ASSERT_EQ(Documents(), 2);
  auto engine = kvtsqlite::DBEngine::Open(db_);
  auto doc = std::dynamic_pointer_cast<kvt::Dictionary>(engine->LoadDocument(2));
  EXPECT_EQ(kvt::CStr(doc->Item("Cliente")), "DELTA; SRL");
  EXPECT_EQ(kvt::CStr(doc->Item("Totale")), "6,00");  // the script ran for every row
  EXPECT_EQ(kvt::CStr(doc->Item("Note")), "virgolette \"ok\"");

  // Out again, and in again into another database: the same documents.
  const std::string out = dir_.File("fuori.csv");
  r = RunProgram("documents export --db " + db_ + " --archive Fatture --out " + out);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string other = dir_.File("altro.kvtdb");
  kvtarchive::sample::CreateSampleArchive(*kvtsqlite::DBEngine::Open(other));
  r = RunProgram("documents import --db " + other + " --archive Fatture --form Inserimento " + out);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto copy = kvtsqlite::DBEngine::Open(other)->ListDocuments("Fatture");
  ASSERT_EQ(copy.size(), 2u);
  const auto original = engine->ListDocuments("Fatture");
  for (std::size_t d = 0; d < copy.size(); ++d) {
    ASSERT_EQ(copy[d].values.size(), original[d].values.size());
    for (std::size_t v = 0; v < copy[d].values.size(); ++v) {
      EXPECT_EQ(copy[d].values[v].first, original[d].values[v].first);
      EXPECT_EQ(kvt::JoinText(copy[d].values[v].second),
                kvt::JoinText(original[d].values[v].second))
          << copy[d].values[v].first;
    }
  }
  r = RunProgram("documents export --db " + db_ + " --archive Fatture --format json");
  EXPECT_NE(r.output.find("\"Cliente\": \"ACME\""), std::string::npos) << r.output;
}

TEST_F(AppTest, TenThousandRowsStoreExactlyTheGoodOnes) {
  const std::string csv = dir_.File("anno.csv");
  std::FILE* f = std::fopen(csv.c_str(), "w");
  std::fputs("NumeroDocumento,TipoDocumento,Cliente\n", f);
  for (int i = 0; i < 10000; ++i) {
    // Every 40th number is too short, every 97th type unknown: 250 + 104 - 3 bad rows.
    std::fprintf(f, "%s,%s,cliente %d\n", i % 40 == 0 ? "12" : std::to_string(10000 + i).c_str(),
                 i % 97 == 0 ? "ZZ" : "FAT", i % 50);
  }
  std::fclose(f);
  const Result r =
      RunProgram("documents import --db " + db_ + " --archive Fatture --form Inserimento " + csv);
  EXPECT_EQ(r.exit_code, 1);
  const int bad = 250 + 104 - 3;  // 0, 3880 and 7760 are both
  EXPECT_EQ(Documents(), 10000 - bad);
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), bad + 1) << r.output.substr(0, 400);
}

TEST_F(AppTest, OnlyTheDemoMakesADatabase) {
  const std::string empty = dir_.File("vuoto.kvtdb");
  std::fclose(std::fopen(empty.c_str(), "w"));
  const Result r = RunProgram("show --db " + empty + " --archive Fatture --form Inserimento");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("is empty, not a kvtfields database"), std::string::npos) << r.output;
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(AppTest, TheDemoPlaysItsSessionAndStoresItsDocument) {
  const Result r = RunProgram("demo --db " + dir_.File("demo.kvtdb"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("Totale:  *[37,50"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Salvato il documento 1"), std::string::npos);
  EXPECT_EQ(kvtsqlite::DBEngine::Open(dir_.File("demo.kvtdb"))->DocumentCount("Fatture"), 1);
}

}  // namespace

namespace {

// A shared archive on the office's server, used by name on the command line.
TEST_F(AppTest, ArchivesGoToPostgreSqlAndBackWithEverythingTheyHold) {
  KVT_REQUIRE_PG();
  const std::string pg = "'" + kvt::testing::FreshPgDatabase() + "'";
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2026 --set TipoDocumento=FAT "
                             "--set \"Cliente=Dell'Anno\" --set Quantita=2 --set Prezzo=3"))
                .exit_code,
            0);
  Result r = RunProgram("copy --from " + db_ + " --to " + pg);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("archive Fatture: 12 fields"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("1 documents"));

  // Typed into the server like into a file; then everything comes back into a new file.
  r = RunProgram("enter --db " + pg +
                 " --archive Fatture --form Inserimento --set NumeroDocumento=2027 "
                 "--set TipoDocumento=FAT --set Cliente=Acme --set Quantita=1 --set Prezzo=5");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string back = dir_.File("ritorno.kvtdb");
  ASSERT_EQ(RunProgram("copy --from " + pg + " --to " + back).exit_code, 0);
  for (const char* what :
       {"archive export --archive Fatture", "documents export --archive Fatture --format json"}) {
    const std::string here = RunProgram(std::string(what) + " --db " + back).output;
    EXPECT_EQ(here, RunProgram(std::string(what) + " --db " + pg).output) << what;
    EXPECT_THAT(here, ::testing::HasSubstr(what[0] == 'a' ? "codes = [" : "DELL'ANNO")) << what;
  }
  EXPECT_EQ(kvtsqlite::DBEngine::Open(back)->DocumentCount("Fatture"), 2);

  // Copying again would duplicate the archive: refused before anything is written.
  r = RunProgram("copy --from " + db_ + " --to " + pg);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.output, ::testing::HasSubstr("already has the archive 'Fatture'"));

  r = RunProgram(
      "show --archive Fatture --form Inserimento --db "
      "'postgresql://kvt:s3greta@127.0.0.1:1/archivio'");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.output, ::testing::HasSubstr("postgresql://kvt@127.0.0.1:1/archivio"));
  EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("s3greta")));
}

}  // namespace
