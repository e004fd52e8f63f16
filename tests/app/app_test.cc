// The kvtfields program as a user runs it: exit codes, messages, what it stores.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "archives/sample_archive.h"
#include "engine/common/file_store.h"
#include "engine/files/page_text.h"
#include "engine/files/sha256.h"
#include "engine/postgresql/pg_database.h"
#include "engine/postgresql/pg_engine.h"
#include "engine/sqlite/database.h"
#include "engine/sqlite/sqlite_engine.h"
#include "pg_test_server.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

struct Result {
  int exit_code;
  std::string output;  // standard output and standard error together
};

// Runs a shell command line (sh), standard error into the output.
Result RunShell(const std::string& line) {
  const std::string command = "{ " + line + "; } 2>&1";
  Result r{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) r.output += buf.data();
  const int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Result RunProgram(const std::string& args) {
  return RunShell(std::string(KVTFIELDS_PROGRAM) + " " + args);
}

// The program with files limited to `kb` KiB: a disk that is full past that.
Result RunOnFullDisk(std::uintmax_t kb, const std::string& args) {
  // sh counts ulimit -f in blocks of 512 bytes.
  return RunShell("trap '' XFSZ; ulimit -f " + std::to_string(kb * 2) + "; " +
                  std::string(KVTFIELDS_PROGRAM) + " " + args);
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = kvtsqlite::SqliteEngine::Open(db_);
    kvtarchive::sample::CreateSampleArchive(*engine);
  }
  int Documents() { return kvtsqlite::SqliteEngine::Open(db_)->DocumentCount("Fatture"); }
  std::string Enter(const std::string& sets) {
    return "enter --db " + db_ + " --archive Fatture --form Inserimento " + sets;
  }

  kvt::testing::TempDir dir_;
  std::string db_ = dir_.File("fatture.kvtdb");
};

TEST_F(AppTest, AnAcceptedDocumentIsStoredAsTyped) {
  const Result r = RunProgram(
      Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 --set TipoDocumento=FAT "
            "--set 'Cliente=beta srl' --set Quantita=2 --set Prezzo=10,5"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(Documents(), 1);
  auto doc = std::dynamic_pointer_cast<kvt::Dictionary>(
      kvtsqlite::SqliteEngine::Open(db_)->LoadDocument(1));
  EXPECT_EQ(kvt::CStr(doc->Item("Cliente")), "BETA SRL");  // the field's upper-case rule
  EXPECT_EQ(kvt::CStr(doc->Item("Totale")), "21,00");      // the archive's script
}

TEST_F(AppTest, ARejectedDocumentPrintsTheItalianMessagesAndStoresNothing) {
  Result r = RunProgram(Enter("--set NumeroDocumento=ab --set TipoDocumento=FAT --set Cliente=X"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("ammette solo valori numerici"), std::string::npos) << r.output;
  r = RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("è obbligatorio"), std::string::npos) << r.output;
  EXPECT_EQ(Documents(), 0);
}

TEST_F(AppTest, ADuplicateIsRefusedUnlessAllowedAndADocumentIsDeletedByItsNumber) {
  const std::string invoice =
      "--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
      "--set TipoDocumento=FAT --set Cliente=Acme";
  ASSERT_EQ(RunProgram(Enter(invoice)).exit_code, 0);
  Result r = RunProgram(Enter(invoice));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.output, ::testing::HasSubstr("Esiste già un documento"));
  EXPECT_EQ(RunProgram(Enter(invoice + " --allow-duplicates")).exit_code, 0);
  EXPECT_EQ(Documents(), 2);
  const std::string del = "documents delete --db " + db_ + " --archive Fatture --id ";
  r = RunProgram(del + "1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Documents(), 1);
  for (const char* bad : {"1", "7", "x"}) {
    r = RunProgram(del + bad);
    EXPECT_EQ(r.exit_code, 2) << bad;
  }
  EXPECT_THAT(RunProgram(del + "1").output, ::testing::HasSubstr("has no document 1"));
  EXPECT_EQ(Documents(), 1);
}

// A correction names the version it starts from: stored (0), refused by the rules (1), or a
// conflict with a change made since (3) — the last two write nothing. Every version stays in
// the history; a deleted document is listed and comes back.
TEST_F(AppTest, CorrectionsAreVersionedAndTheHistoryShowsAndRestoresThem) {
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
                             "--set TipoDocumento=FAT --set Cliente=Acme --set Quantita=2"))
                .exit_code,
            0);
  const std::string on = " --db " + db_ + " --archive Fatture --id 1";
  const std::string correct = "documents correct --form Inserimento" + on;
  Result r = RunProgram(correct + " --version 1 --set 'Cliente=beta srl'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("versione 2"));
  r = RunProgram(correct + " --version 1 --set Cliente=gamma");  // read before that correction
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("\"ACME\" → \"BETA SRL\""));
  r = RunProgram(correct + " --version 2 --set Quantita=due");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("ammette solo valori numerici"));
  r = RunProgram("documents show" + on);
  EXPECT_THAT(r.output, ::testing::HasSubstr("versione 2, corretto da "));
  EXPECT_THAT(r.output, ::testing::HasSubstr("Cliente=BETA SRL\nCodiceFiscale="));

  EXPECT_EQ(RunProgram("documents delete" + on + " --version 1").exit_code, 3);
  EXPECT_EQ(Documents(), 1);
  EXPECT_EQ(RunProgram("documents delete" + on + " --version 2").exit_code, 0);
  EXPECT_EQ(Documents(), 0);
  r = RunProgram("documents deleted --db " + db_ + " --archive Fatture");
  EXPECT_THAT(r.output, ::testing::StartsWith("documento 1, versione 3, eliminato da "));
  r = RunProgram("documents history" + on);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("  Cliente: ACME -> BETA SRL\n"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("versione 3, eliminato da "));
  EXPECT_EQ(RunProgram("documents restore" + on + " --version 3").exit_code, 2);  // a deletion
  r = RunProgram("documents restore" + on + " --version 1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("la versione 1 è ora la versione 4"));
  auto doc = std::dynamic_pointer_cast<kvt::Dictionary>(
      kvtsqlite::SqliteEngine::Open(db_)->LoadDocument(1));
  EXPECT_EQ(kvt::CStr(doc->Item("Cliente")), "ACME");
  // Another archive's number is no document of this one.
  EXPECT_EQ(RunProgram("documents history --db " + db_ + " --archive Altro --id 1").exit_code, 2);
}

// Numbers on the command line are whole and in range, said plainly; a correction that changes
// nothing is said as such, not refused.
TEST_F(AppTest, NumbersAreCheckedPlainlyAndACorrectionChangingNothingIsSaidSo) {
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
                             "--set TipoDocumento=FAT --set Cliente=Acme"))
                .exit_code,
            0);
  const std::string csv = dir_.File("righe.csv");
  std::ofstream(csv) << "NumeroDocumento;TipoDocumento\n12;FAT\n";
  const std::string on = " --db " + db_ + " --archive Fatture";
  for (const std::string& args :
       {"documents import --form Inserimento --skip -1 " + csv + on,
        "documents import --form Inserimento --batch 0 " + csv + on,
        "documents correct --form Inserimento --id 1 --version -1 --set Cliente=x" + on,
        "documents correct --form Inserimento --id 1 --version 99999999999 --set Cliente=x" + on,
        "documents show --id 0" + on, "documents restore --id 1 --version 1.5" + on,
        "documents find --limit 0" + on, "documents find --after -3" + on}) {
    const Result r = RunProgram(args);
    EXPECT_EQ(r.exit_code, 2) << args << "\n" << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("is not a whole number from")) << args;
    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("179769"))) << args;
  }
  EXPECT_EQ(Documents(), 1);
  const Result same =
      RunProgram("documents correct --form Inserimento --id 1 --version 1 --set Cliente=acme" + on);
  EXPECT_EQ(same.exit_code, 0) << same.output;
  EXPECT_THAT(same.output, ::testing::HasSubstr("nessuna modifica, resta alla versione 1"));
  EXPECT_EQ(kvtsqlite::SqliteEngine::Open(db_)->CurrentVersion(1).version, 1);
}

// What a file from elsewhere stores as author, time, field name or value reaches the terminal
// written out: no escape sequence retitles or clears it, no line end forges a line.
TEST_F(AppTest, StoredTextsNeverCommandTheTerminalOrForgeLines) {
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
                             "--set TipoDocumento=FAT --set Cliente=Acme"))
                .exit_code,
            0);
  const std::string forged = "\nversione 9, eliminato da mallory";
  kvtsqlite::SqliteEngine::Open(db_)->Db().Execute(
      "UPDATE documents SET saved_by = 'x' || char(27) || ']0;preso' || char(7) || '" + forged +
      "', saved_at = '2026-12-06T10:00:00Z' || char(27) || '[2J' || '" + forged + "'");
  const std::string on = " --db " + db_ + " --archive Fatture --id 1";
  for (const char* command : {"documents show", "documents history"}) {
    const Result r = RunProgram(command + on);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << command;
    EXPECT_EQ(r.output.find('\x07'), std::string::npos) << command;
    EXPECT_EQ(r.output.find("\nversione 9"), std::string::npos) << command << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("x\\x1B]0;preso\\x07\\x0Aversione 9")) << command;
  }
}

// A stored document in a PDF reads back as on the form: captions, a code with its description,
// the archive and number at the top, the page at the bottom; a number of another archive or
// none is refused, and the database is never written over.
TEST_F(AppTest, ADocumentIsWrittenAsAPdfThatReadsBackAsTheForm) {
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
                             "--set TipoDocumento=NC --set 'Cliente=Società Fiorentina'"))
                .exit_code,
            0);
  const std::string pdf = dir_.File("documento 1.pdf");
  const std::string command =
      "documents pdf --db " + db_ + " --archive Fatture --form Inserimento --id ";
  Result r = RunProgram(command + "1 --out '" + pdf + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "Documento 1 in " + pdf + "\n");  // nothing else said
  r = RunShell("pdftotext -layout '" + pdf + "' -");
  ASSERT_EQ(r.exit_code, 0) << "pdftotext (poppler-utils) is needed: " << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("Fatture - Documento 1"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex("Numero documento +2027"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex("Tipo documento +NC - Nota di credito"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex("Cliente +SOCIETÀ FIORENTINA"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex("Codice fiscale"));  // no ligature
  EXPECT_THAT(r.output, ::testing::HasSubstr("Pagina 1 di 1"));
  for (const char* bad : {"2", "0", "x"}) {
    EXPECT_EQ(RunProgram(command + bad + " --out " + dir_.File("x.pdf")).exit_code, 2) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.pdf")));
  EXPECT_EQ(RunProgram(command + "1 --out " + db_).exit_code, 2);
  EXPECT_EQ(Documents(), 1);
}

TEST_F(AppTest, DocumentsAreFoundAPageAtATimeWithTheCountAndTheNextPage) {
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=300" + n + " --set DataDocumento=0" + n +
                               "/12/2025 --set TipoDocumento=FAT --set 'Cliente=Beta " + n +
                               " srl' --set Quantita=" + n))
                  .exit_code,
              0);
  }
  const std::string find = "documents find --db " + db_ + " --archive Fatture ";
  Result r = RunProgram(find +
                        "--where Cliente^beta --where DataDocumento=02/12/2025.. --limit 2 "
                        "--verbose");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("\n2;3002;02/12/2025;FAT;"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("\n3;3003;03/12/2025;FAT;"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("2 documenti di 4; i seguenti: --after 3"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex("kvtfields: [0-9]+ richieste al database"));
  r = RunProgram(find + "--where Cliente^beta --where DataDocumento=02/12/2025.. --after 3");
  EXPECT_THAT(r.output, ::testing::HasSubstr("\n4;3004;"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("\n5;3005;"));
  EXPECT_THAT(r.output, ::testing::EndsWith("2 documenti di 4\n"));
  r = RunProgram(find + "--where '~A 3 S' --where Quantita=2..3");
  EXPECT_THAT(r.output, ::testing::HasSubstr("1 documento di 1\n"));
  for (const char* bad : {"Quantita^3", "Nessuno=1", "DataDocumento=31/02/2025", "Cliente"}) {
    r = RunProgram(find + "--where '" + bad + "'");
    EXPECT_EQ(r.exit_code, 2) << bad << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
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
  auto engine = kvtsqlite::SqliteEngine::Open(db_);
  const std::string base =
      "--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 --set TipoDocumento=FAT --set "
      "'Cliente=beta srl'";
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
      // A script failing on the first field is that field's error; the form stays usable.
      {"function ingresso(n) error('rotto') end", "", 1,
       "Errore dello script entrando nel campo \"Numero documento\": Fatture:1: rotto"},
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
      "1004;07/12/2026;NC;\"delta; srl\";2;3,00;\"virgolette \"\"ok\"\"\"\r\n",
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
  auto engine = kvtsqlite::SqliteEngine::Open(db_);
  auto doc = std::dynamic_pointer_cast<kvt::Dictionary>(engine->LoadDocument(2));
  EXPECT_EQ(kvt::CStr(doc->Item("Cliente")), "DELTA; SRL");
  EXPECT_EQ(kvt::CStr(doc->Item("Totale")), "6,00");  // the script ran for every row
  EXPECT_EQ(kvt::CStr(doc->Item("Note")), "virgolette \"ok\"");

  // Out again, and in again into another database: the same documents.
  const std::string out = dir_.File("fuori.csv");
  r = RunProgram("documents export --db " + db_ + " --archive Fatture --out " + out);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string other = dir_.File("altro.kvtdb");
  kvtarchive::sample::CreateSampleArchive(*kvtsqlite::SqliteEngine::Open(other));
  r = RunProgram("documents import --db " + other + " --archive Fatture --form Inserimento " + out);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto copy = kvtsqlite::SqliteEngine::Open(other)->ListDocuments("Fatture");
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
  std::fputs("NumeroDocumento,DataDocumento,TipoDocumento,Cliente\n", f);
  for (int i = 0; i < 10000; ++i) {
    // Every 40th number is too short, every 97th type unknown: 250 + 104 - 3 bad rows.
    std::fprintf(f, "%s,06/12/2026,%s,cliente %d\n",
                 i % 40 == 0 ? "12" : std::to_string(10000 + i).c_str(), i % 97 == 0 ? "ZZ" : "FAT",
                 i % 50);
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
  EXPECT_EQ(kvtsqlite::SqliteEngine::Open(dir_.File("demo.kvtdb"))->DocumentCount("Fatture"), 1);
}

}  // namespace

namespace {

// The office's roles from the command line; what an account may not do is said in Italian
// and changes nothing.
TEST_F(AppTest, RolesAreSetUpByCommandAndARefusalIsSaidInItalian) {
  KVT_REQUIRE_PG();
  const std::string where = kvt::testing::FreshPgDatabase();
  const std::string pg = "'" + where + "'";
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
                             "--set TipoDocumento=FAT --set Cliente=Acme"))
                .exit_code,
            0);
  ASSERT_EQ(RunProgram("copy --from " + db_ + " --to " + pg).exit_code, 0);
  kvtpg::PgDatabase::Open(where, false)
      ->Execute(
          "CREATE ROLE lettore_cli LOGIN; CREATE ROLE impiegata_cli LOGIN; CREATE ROLE "
          "progettista_cli LOGIN");
  EXPECT_EQ(RunProgram("roles setup --db " + pg).exit_code, 0);
  Result r = RunProgram("roles grant --db " + pg + " lettore_cli kvt_reader");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(RunProgram("roles grant --db " + pg + " impiegata_cli kvt_clerk").exit_code, 0);
  EXPECT_EQ(RunProgram("roles grant --db " + pg + " progettista_cli kvt_designer").exit_code, 0);
  EXPECT_EQ(RunProgram("roles grant --db " + pg + " lettore_cli kvt_boss").exit_code, 2);
  EXPECT_THAT(RunProgram("roles setup --db " + db_).output, ::testing::HasSubstr("is a file"));

  auto as = [&](const char* login) { return "'" + where + " user=" + login + "'"; };
  r = RunProgram("roles setup --db " + as("impiegata_cli"));  // not the owner: refused, not "ready"
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("Non hai il permesso di impostare i ruoli"));
  r = RunProgram("documents delete --archive Fatture --id 1 --db " + as("lettore_cli"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.output, ::testing::HasSubstr("Non hai il permesso di modificare i documenti."));
  EXPECT_EQ(
      RunProgram("documents show --archive Fatture --id 1 --db " + as("lettore_cli")).exit_code, 0);
  const std::string archive = dir_.File("fatture.kvtarchive");
  ASSERT_EQ(
      RunProgram("archive export --archive Fatture --db " + pg + " --out " + archive).exit_code, 0);
  r = RunProgram("archive import " + archive + " --replace --db " + as("impiegata_cli"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.output, ::testing::HasSubstr("Non hai il permesso di modificare"));
  EXPECT_EQ(
      RunProgram("enter --archive Fatture --form Inserimento --set NumeroDocumento=2028 --set "
                 "DataDocumento=06/12/2026 --set TipoDocumento=NC --set Cliente=Beta --db " +
                 as("impiegata_cli"))
          .exit_code,
      0);
  EXPECT_EQ(RunProgram("archive import " + archive + " --replace --db " + as("progettista_cli"))
                .exit_code,
            0);
  EXPECT_EQ(kvtpg::PgEngine::Open(where, false)->DocumentCount("Fatture"), 2);

  // A clerk adds a file, a reader reads it and adds none, nobody rewrites one.
  const std::string scan = dir_.File("scan.pdf");
  std::ofstream(scan) << "%PDF-1.4\n%%EOF\n";
  const std::string doc1 = " --archive Fatture --id 1 --field Allegato";
  r = RunProgram("documents attach --version 1 --file " + scan + doc1 + " --db " +
                 as("impiegata_cli"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::ofstream(scan + ".2") << "%PDF-1.4\n%altra\n%%EOF\n";
  r = RunProgram("documents attach --version 2 --file " + scan + ".2" + doc1 + " --db " +
                 as("lettore_cli"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("Non hai il permesso di"));
  r = RunProgram("documents file --out " + dir_.File("back.pdf") + doc1 + " --db " +
                 as("lettore_cli"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto clerk = kvtpg::PgDatabase::Open(where + " user=impiegata_cli", false);
  EXPECT_THROW(clerk->Execute("UPDATE file_pieces SET bytes = 'x'"), kvt::Error);
  EXPECT_THROW(clerk->Execute("DELETE FROM stored_files"), kvt::Error);
}

// A scan kept with its document: attached as a new version, written back checked, every kept
// file read again by the fixity check, which names the document of a byte gone bad.
TEST_F(AppTest, FilesAreKeptWithTheirDocumentAndAByteGoneBadIsNamed) {
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
                             "--set TipoDocumento=FAT --set Cliente=Acme --set Allegato=" +
                             dir_.File("vecchia.pdf")))
                .exit_code,
            0);
  const std::string scan = dir_.File("vecchia.pdf");
  std::ofstream(scan) << "%PDF-1.4\n1 0 obj << /Type /Pages /Count 4 >> endobj\n%%EOF\n";
  const std::string on = " --db " + db_ + " --archive Fatture --id 1 --field ";
  // The path the field held before the archive kept files is taken in.
  Result r = RunProgram("documents attach --version 1" + on + "Allegato");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("4 pagine"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("versione 2"));
  EXPECT_EQ(RunProgram("documents attach --version 2 --file " + scan + on + "Cliente").exit_code,
            2);
  std::ofstream(dir_.File("altra.pdf")) << "%PDF-1.4\n%altra\n%%EOF\n";
  r = RunProgram("documents attach --version 1 --file " + dir_.File("altra.pdf") + on + "Allegato");
  EXPECT_EQ(r.exit_code, 3) << r.output;  // read before the attachment: nothing written
  // The database itself (or its log) is never read as a document's file.
  for (const std::string& own : {db_, db_ + "-wal"}) {
    if (!std::filesystem::exists(own)) continue;
    r = RunProgram("documents attach --version 2 --file " + own + on + "Allegato");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("è il database aperto")) << own;
  }
  r = RunProgram("documents history --db " + db_ + " --archive Fatture --id 1");
  EXPECT_THAT(r.output, ::testing::HasSubstr("/vecchia.pdf\n"));
  EXPECT_EQ(RunProgram("documents file --out " + db_ + on + "Allegato").exit_code, 2);
  r = RunProgram("documents file --out " + dir_.File("back.pdf") + on + "Allegato");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::ifstream back(dir_.File("back.pdf"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}),
            "%PDF-1.4\n1 0 obj << /Type /Pages /Count 4 >> endobj\n%%EOF\n");
  // A disk full halfway through keeping a file: exit 2, no new version, no bytes left behind.
  std::ofstream(dir_.File("grande.pdf")) << "%PDF-1.4\n" << std::string(3 << 20, 'x');
  r = RunOnFullDisk(
      1024, "documents attach --version 2 --file " + dir_.File("grande.pdf") + on + "Allegato");
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_THAT(RunProgram("documents show --db " + db_ + " --archive Fatture --id 1").output,
              ::testing::HasSubstr("versione 2,"));
  std::size_t in_folder = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(db_ + ".files"))
    in_folder += e.is_regular_file();
  EXPECT_EQ(in_folder, 1u);

  // What a crash leaves between a file and its row is collected, what is kept stays.
  std::filesystem::create_directories(db_ + ".files/ab");
  std::ofstream(db_ + ".files/ab/" + std::string(64, 'a')) << "orfano";
  std::ofstream(db_ + ".files/tmp-123456") << "a metà";
  r = RunProgram("archive check-files --db " + db_);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("2 file mai archiviati"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("1 file controllati"));
  // A copy of the database carries the files its documents name.
  const std::string copy = dir_.File("copia.kvtdb");
  ASSERT_EQ(RunProgram("copy --from " + db_ + " --to " + copy).exit_code, 0);
  r = RunProgram("documents file --db " + copy + " --archive Fatture --id 1 --field Allegato");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::StartsWith("%PDF-1.4\n"));

  for (const auto& e : std::filesystem::recursive_directory_iterator(db_ + ".files")) {
    if (!e.is_regular_file()) continue;
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.put('\0');
  }
  r = RunProgram("archive check-files --db " + db_ + " --archive Fatture");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("archivio Fatture, documento 1, campo Allegato: file "
                                             "\"vecchia.pdf\""));
  EXPECT_THAT(r.output, ::testing::HasSubstr("danneggiato"));
  std::filesystem::remove(dir_.File("back.pdf"));
  r = RunProgram("documents file --out " + dir_.File("back.pdf") + on + "Allegato");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.output, ::testing::HasSubstr("documento 1, campo Allegato"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("back.pdf")));  // no wrong bytes handed on

  // Bytes gone from the disk altogether are named too, and the check goes on.
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::recursive_directory_iterator(db_ + ".files")) {
    if (e.is_regular_file()) kept.push_back(e.path());
  }
  for (const auto& path : kept) std::filesystem::remove(path);
  r = RunProgram("archive check-files --db " + db_);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("documento 1, campo Allegato: file \"vecchia.pdf\""));
  EXPECT_THAT(r.output, ::testing::HasSubstr("manca"));
}

// A large file is checked by its pieces when read; the fixity check checks the file's own digest
// and the pieces' alike, so that what a read refuses the check names.
TEST_F(AppTest, TheFixityCheckNamesALargeFileWhosePiecesListWentBad) {
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 "
                             "--set TipoDocumento=FAT --set Cliente=Acme"))
                .exit_code,
            0);
  std::ofstream(dir_.File("grande.pdf")) << "%PDF-1.4\n" << std::string(3 << 20, 'x');
  const std::string on = " --db " + db_ + " --archive Fatture --id 1 --field Allegato";
  ASSERT_EQ(
      RunProgram("documents attach --version 1 --file " + dir_.File("grande.pdf") + on).exit_code,
      0);
  Result r = RunProgram("archive check-files --db " + db_);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  kvtsqlite::Database::Open(db_)->Execute(
      "UPDATE file_piece_digests SET digests = zeroblob(length(digests))");
  r = RunProgram("archive check-files --db " + db_);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("documento 1, campo Allegato: file \"grande.pdf\""));
  EXPECT_EQ(RunProgram("documents file --out " + dir_.File("back.pdf") + on).exit_code, 2);
}

// Every file of a folder with its bytes, by path: two bags compared whole.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[std::filesystem::relative(e.path(), dir).string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// An archive handed on as a bag comes back whole: imported into a new database and exported
// again it is the same bag, byte for byte; a bag changed on the way is refused.
TEST_F(AppTest, AnArchiveGoesOutAsABagAndComesBackTheSame) {
  const std::string set = "--set DataDocumento=06/12/2026 --set TipoDocumento=FAT ";
  ASSERT_EQ(RunProgram(Enter(set + "--set NumeroDocumento=2027 --set Cliente=Acme")).exit_code, 0);
  ASSERT_EQ(RunProgram(Enter(set + "--set NumeroDocumento=2028 --set Cliente=Beta")).exit_code, 0);
  ASSERT_EQ(RunProgram(Enter(set + "--set NumeroDocumento=2029 --set Cliente=Gamma")).exit_code, 0);
  std::ofstream(dir_.File("fattura 2027.pdf")) << "%PDF-1.4\n%a\n%%EOF\n";
  const std::string db = " --db " + db_ + " --archive Fatture";
  ASSERT_EQ(RunProgram("documents attach --id 1 --field Allegato --version 1 --file '" +
                       dir_.File("fattura 2027.pdf") + "'" + db)
                .exit_code,
            0);
  ASSERT_EQ(RunProgram("documents delete --id 2" + db).exit_code, 0);
  ASSERT_EQ(RunProgram("documents correct --form Inserimento --id 3 --version 1 --set 'Note=a "
                       "capo\\nriga'" +
                       db)
                .exit_code,
            0);
  const std::string bag = dir_.File("bag"), again = dir_.File("bag2"), copy = dir_.File("c.kvtdb");
  Result r = RunProgram("archive export-bag --out " + bag + db);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("2 documenti, 1 eliminati, 1 file"));
  EXPECT_EQ(RunProgram("archive export-bag --out " + bag + db).exit_code, 2);  // never over one
  EXPECT_EQ(RunProgram("archive check-bag " + bag).exit_code, 0);
  r = RunProgram("archive import-bag " + bag + " --db " + copy);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(RunProgram("archive export-bag --out " + again + " --db " + copy + " --archive Fatture")
                .exit_code,
            0);
  EXPECT_EQ(Tree(bag), Tree(again));
  EXPECT_THAT(Tree(bag)["data/file/fattura 2027.pdf"], ::testing::StartsWith("%PDF-1.4"));
  r = RunProgram("documents history --id 2 --db " + copy + " --archive Fatture");
  EXPECT_THAT(r.output, ::testing::HasSubstr("eliminato da "));

  // A byte changed, a file slipped in: named, and nothing is made from the bag.
  std::ofstream(bag + "/data/file/fattura 2027.pdf", std::ios::app) << " ";
  std::ofstream(bag + "/data/nota.txt") << "aggiunta";
  r = RunProgram("archive check-bag " + bag);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.output, ::testing::HasSubstr("data/file/fattura 2027.pdf does not match"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("data/nota.txt is in data/ but not in the manifest"));
  EXPECT_EQ(RunProgram("archive import-bag " + bag + " --db " + dir_.File("d.kvtdb")).exit_code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("d.kvtdb")));

  // A bag made by hand, valid by its manifests, that names a file elsewhere on this computer:
  // refused, nothing read from there.
  auto files = Tree(again);
  std::string& versions = files["data/versioni.toml"];
  const auto at = versions.find("'file/fattura 2027.pdf'");
  ASSERT_NE(at, std::string::npos);
  versions.replace(at, 23, "'/etc/hostname'");
  std::ofstream(again + "/data/versioni.toml", std::ios::binary) << versions;
  std::string manifest;
  for (const auto& [path, bytes] : files) {
    if (path.rfind("data/", 0) == 0) manifest += kvtfiles::Sha256Of(bytes) + "  " + path + "\n";
  }
  std::ofstream(again + "/manifest-sha256.txt", std::ios::binary) << manifest;
  std::ofstream(again + "/tagmanifest-sha256.txt", std::ios::binary)
      << kvtfiles::Sha256Of(files["bag-info.txt"]) << "  bag-info.txt\n"
      << kvtfiles::Sha256Of(files["bagit.txt"]) << "  bagit.txt\n"
      << kvtfiles::Sha256Of(manifest) << "  manifest-sha256.txt\n";
  EXPECT_EQ(RunProgram("archive check-bag " + again).exit_code, 0);
  r = RunProgram("archive import-bag " + again + " --db " + dir_.File("e.kvtdb"));
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("outside the bag"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("e.kvtdb")));
}

// A day's scans come in with their rows: each row's file kept with its document, a row whose
// file is missing refused with the others stored.
// The searched words made again from what was read, and a run stopped halfway gone on with.
TEST_F(AppTest, ReindexWordsMakesTheSearchedWordsAgainFromWhatWasRead) {
  std::ofstream(dir_.File("bolla.tif"), std::ios::binary) << "II*. una pagina";
  {
    auto e = kvtsqlite::SqliteEngine::Open(db_);
    const std::string sha = kvtengine::KeepFile(*e, dir_.File("bolla.tif")).sha256;
    for (int i = 0; i < 2; ++i) {
      auto d = kvt::Dictionary::Create();
      d->Add("Allegato", kvt::Variant("sha256:" + sha + "/bolla.tif"));
      e->SaveDocument("Fatture", d);
    }
    kvtfiles::FileReading r;
    r.reader = "prova";
    r.read_at = "2026-12-08T10:00:00Z";
    r.pages.push_back(
        {1000, 1000, {{10, 10, 50, 20, 90, "Consegna"}, {70, 10, 50, 20, 90, "urgente"}}});
    e->KeepReading(sha, r);
    e->Db().Execute("DELETE FROM document_words");
  }
  const std::string find = "documents find --db " + db_ + " --archive Fatture --text urgente";
  EXPECT_THAT(RunProgram(find).output, ::testing::HasSubstr("0 documenti di 0"));
  Result r = RunProgram("archive reindex --parole --after 1 --db " + db_);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("fino al documento 2"));
  EXPECT_THAT(RunProgram(find).output, ::testing::HasSubstr("1 documento di 1"));
  r = RunProgram("archive reindex --parole --db " + db_);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(RunProgram(find).output, ::testing::HasSubstr("2 documenti di 2"));
}

TEST_F(AppTest, IntakeTakesEveryScanItCanAccountsForItsPagesAndDoublesNothing) {
  const std::string in = dir_.File("scansioni");
  std::filesystem::create_directories(in);
  std::ofstream(in + "/a-vuoto.pdf").flush();                     // cannot be kept
  std::ofstream(in + "/b-nota.png") << "testo, non un'immagine";  // kept, no page to read
  std::ofstream(in + "/c-leggimi.txt") << "non una scansione";    // not looked at
  const std::string intake = "intake --db " + db_ + " --archive Fatture --from " + in;
  Result r = RunProgram(intake);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("a-vuoto.pdf: non preso: "));
  EXPECT_THAT(r.output, ::testing::HasSubstr("b-nota.png: 1 pagina, 0 documenti in coda, 1 "
                                             "pagina da parte"));
  EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("leggimi")));
  r = RunProgram(intake);
  EXPECT_THAT(r.output, ::testing::HasSubstr("b-nota.png: già nella coda"));
  // The ledger: the page set aside, why, who.
  r = RunProgram("intake --db " + db_ + " --archive Fatture --ledger");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr(";b-nota.png;1;1;scartato;"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("non è un PDF né un'immagine"));
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2);
  EXPECT_EQ(RunProgram("intake --db " + db_ + " --archive Fatture --from " + in + "/b-nota.png " +
                       "--watch")
                .exit_code,
            2);
  // An item taken by a program that stopped goes back to the queue, once.
  {
    auto engine = kvtsqlite::SqliteEngine::Open(db_);
    kvtengine::IntakeItem item;
    item.name = "pila.pdf";
    ASSERT_TRUE(engine->PutIntake("Fatture", std::string(64, 'c'), {item}));
    ASSERT_TRUE(engine->TakeIntake("Fatture"));
  }
  const std::string id =
      std::to_string(kvtsqlite::SqliteEngine::Open(db_)->IntakeLedger("Fatture").back().id);
  const std::string leave = "intake --db " + db_ + " --archive Fatture --leave " + id;
  r = RunProgram(leave);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(kvtsqlite::SqliteEngine::Open(db_)->TakeIntake("Fatture"));  // queued again
  kvtsqlite::SqliteEngine::Open(db_)->FileIntake(std::stoll(id), 1);
  r = RunProgram(leave);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.output, ::testing::HasSubstr("non è più preso"));

  // The separator sheets' barcode is the archive's setting: shown, set, refused when it could
  // not be printed back, taken away.
  const std::string settings = "archive settings --db " + db_ + " --archive Fatture";
  EXPECT_THAT(RunProgram(settings).output, ::testing::HasSubstr("separatore: (nessuno"));
  r = RunProgram(settings + " --separatore 'SEP-*'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("separatore: SEP-*"));
  r = RunProgram(settings + " --separatore \"$(printf 'SEP\\033[31m')\"");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.output, ::testing::HasSubstr("testo stampabile"));
  EXPECT_EQ(kvtsqlite::SqliteEngine::Open(db_)->ArchiveSetting("Fatture", "separatore"), "SEP-*");
  EXPECT_THAT(RunProgram(settings + " --separatore ''").output,
              ::testing::HasSubstr("separatore: (nessuno"));
  EXPECT_NE(RunProgram("archive settings --db " + db_ + " --archive Nessuno").exit_code, 0);
}

TEST_F(AppTest, ImportedRowsBringTheirFilesAndAMissingFileRefusesItsRow) {
  std::filesystem::create_directories(dir_.File("scansioni"));
  std::ofstream(dir_.File("scansioni/f2027.pdf")) << "%PDF-1.4\n%a\n%%EOF\n";
  const std::string csv = dir_.File("oggi.csv");
  std::ofstream(csv) << "NumeroDocumento;DataDocumento;TipoDocumento;Cliente;Allegato\n"
                        "2027;06/12/2026;FAT;Acme;f2027.pdf\n"
                        "2028;06/12/2026;FAT;Beta;f2028.pdf\n";
  const Result r =
      RunProgram("documents import " + csv + " --db " + db_ +
                 " --archive Fatture --form Inserimento --files-from " + dir_.File("scansioni"));
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("riga 2"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("f2028.pdf\" non si può leggere"));
  EXPECT_EQ(Documents(), 1);
  const Result back =
      RunProgram("documents file --db " + db_ + " --archive Fatture --id 1 --field Allegato");
  EXPECT_EQ(back.output, "%PDF-1.4\n%a\n%%EOF\n");
}

// A shared archive on the office's server, used by name on the command line.
TEST_F(AppTest, ArchivesGoToPostgreSqlAndBackWithEverythingTheyHold) {
  KVT_REQUIRE_PG();
  const std::string pg = "'" + kvt::testing::FreshPgDatabase() + "'";
  ASSERT_EQ(
      RunProgram(
          Enter("--set NumeroDocumento=2026 --set DataDocumento=06/12/2026 --set TipoDocumento=FAT "
                "--set \"Cliente=Dell'Anno\" --set Quantita=2 --set Prezzo=3"))
          .exit_code,
      0);
  // A history goes along: a correction, and a document deleted.
  ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=2030 --set DataDocumento=07/12/2026 "
                             "--set TipoDocumento=NC --set Cliente=Beta"))
                .exit_code,
            0);
  ASSERT_EQ(RunProgram("documents correct --form Inserimento --db " + db_ +
                       " --archive Fatture --id 1 --version 1 --set Cliente=Zeta")
                .exit_code,
            0);
  ASSERT_EQ(RunProgram("documents delete --db " + db_ + " --archive Fatture --id 2").exit_code, 0);
  auto histories = [&](const std::string& db) {
    std::string out = RunProgram("documents deleted --archive Fatture --db " + db).output;
    for (const char* id : {"1", "2"})
      out +=
          RunProgram("documents history --archive Fatture --id " + std::string(id) + " --db " + db)
              .output;
    return out;
  };
  Result r = RunProgram("copy --from " + db_ + " --to " + pg);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("archive Fatture: 12 fields"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("1 documents (1 deleted, in the history)"));
  const std::string kept = histories(db_);
  EXPECT_THAT(kept, ::testing::HasSubstr("Cliente: DELL'ANNO -> ZETA"));
  EXPECT_EQ(histories(pg), kept);

  // Typed into the server like into a file; then everything comes back into a new file.
  r = RunProgram("enter --db " + pg +
                 " --archive Fatture --form Inserimento --set NumeroDocumento=2027 --set "
                 "DataDocumento=06/12/2026 "
                 "--set TipoDocumento=FAT --set Cliente=Acme --set Quantita=1 --set Prezzo=5");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string back = dir_.File("ritorno.kvtdb");
  ASSERT_EQ(RunProgram("copy --from " + pg + " --to " + back).exit_code, 0);
  for (const char* what :
       {"archive export --archive Fatture", "documents export --archive Fatture --format json"}) {
    const std::string here = RunProgram(std::string(what) + " --db " + back).output;
    EXPECT_EQ(here, RunProgram(std::string(what) + " --db " + pg).output) << what;
    EXPECT_THAT(here, ::testing::HasSubstr(what[0] == 'a' ? "codes = [" : "ZETA")) << what;
  }
  EXPECT_EQ(kvtsqlite::SqliteEngine::Open(back)->DocumentCount("Fatture"), 2);
  EXPECT_EQ(histories(back), kept);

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

namespace {

// Output that names an input, fails to be written, or stops half-way: never a destroyed file,
// never exit 0 with something missing.
class OutputTest : public AppTest {
 protected:
  std::string Export(const std::string& more) {
    return "documents export --db " + db_ + " --archive Fatture " + more;
  }
  std::string Import(const std::string& csv, const std::string& more = "") {
    return "documents import --db " + db_ + " --archive Fatture --form Inserimento " + csv + " " +
           more;
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (!f) return text;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
      text.append(buf.data(), n);
    std::fclose(f);
    return text;
  }
  void StoreOne() {  // each a new document: another number
    ASSERT_EQ(RunProgram(Enter("--set NumeroDocumento=" + std::to_string(next_number_++) +
                               " --set DataDocumento=06/12/2026 --set TipoDocumento=FAT "
                               "--set Cliente=Acme"))
                  .exit_code,
              0);
  }
  int next_number_ = 2027;
};

TEST_F(OutputTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  StoreOne();
  const std::string csv = WriteFile("righe.csv", "NumeroDocumento;TipoDocumento\n12;FAT\n");
  const std::string before = ReadFile(db_);
  std::filesystem::create_symlink(db_, dir_.File("link.kvtdb"));
  for (const std::string& args :
       {Import(csv, "--report " + db_), Import(csv, "--report " + csv), Export("--out " + db_),
        Export("--out " + dir_.File("link.kvtdb")),
        "archive export --archive Fatture --db " + db_ + " --out " + db_}) {
    const Result r = RunProgram(args);
    EXPECT_EQ(r.exit_code, 2) << args << "\n" << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("that this command reads")) << args;
  }
  EXPECT_EQ(ReadFile(db_), before);
  EXPECT_EQ(ReadFile(csv), "NumeroDocumento;TipoDocumento\n12;FAT\n");
  EXPECT_EQ(Documents(), 1);
  // Nor the database's journal, there or not: written over, it would take documents away.
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    const std::string journal = db_ + companion;
    for (const std::string& args :
         {Export("--out " + journal), "documents pdf --db " + db_ +
                                          " --archive Fatture --form Inserimento --id 1 --out " +
                                          journal}) {
      const Result r = RunProgram(args);
      EXPECT_EQ(r.exit_code, 2) << args << "\n" << r.output;
      EXPECT_THAT(r.output, ::testing::HasSubstr("is the journal of the database")) << args;
      EXPECT_FALSE(std::filesystem::exists(journal)) << journal;
    }
  }
  EXPECT_EQ(Documents(), 1);
}

TEST_F(OutputTest, AFailedWriteExitsTwoAndLeavesTheOldFile) {
  StoreOne();
  EXPECT_EQ(RunProgram(Export("> /dev/full")).exit_code, 2);
  EXPECT_EQ(RunProgram(Export("--out /dev/full")).exit_code, 2);
  // A disk that fills up: the file keeps what it held, no temporary file is left behind.
  const std::string out = WriteFile("vecchio.csv", "il vecchio contenuto\n");
  const Result r = RunOnFullDisk(0, Export("--out " + out));
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_EQ(ReadFile(out), "il vecchio contenuto\n");
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".vecchio.csv")) << e.path();
  }
  // Written whole, the file is replaced; a value with a NUL reaches standard output whole.
  EXPECT_EQ(RunProgram(Export("--out " + out)).exit_code, 0);
  EXPECT_THAT(ReadFile(out), ::testing::HasSubstr("ACME"));
  auto values = kvt::Dictionary::Create();
  values->Add("Cliente", kvt::Variant(std::string("prima\0dopo", 10)));
  kvtsqlite::SqliteEngine::Open(db_)->SaveDocument("Fatture", values);
  StoreOne();
  ASSERT_EQ(RunProgram(Export("--format json > " + out)).exit_code, 0);
  EXPECT_THAT(ReadFile(out), ::testing::HasSubstr("prima\\u0000dopo"));
  EXPECT_EQ(RunProgram(Export("> " + out)).exit_code, 0);
  const std::string csv = ReadFile(out);
  EXPECT_NE(csv.find(std::string("prima\0dopo", 10)), std::string::npos);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << "a document after the NUL is missing";
}

TEST_F(OutputTest, AnImportStoppedByAFullDiskSaysWhatIsStoredAndResumes) {
  std::string rows = "NumeroDocumento;DataDocumento;TipoDocumento;Cliente;Note\n";
  for (int i = 0; i < 1500; ++i) {
    rows += std::to_string(10000 + i) + ";06/12/2026;FAT;cliente " + std::to_string(i) + ";" +
            std::string(200, 'n') + "\n";
  }
  const std::string csv = WriteFile("anno.csv", rows);
  const auto limit_kb = std::filesystem::file_size(db_) / 1024 + 600;
  Result r = RunOnFullDisk(limit_kb, Import(csv, "--atomic"));
  ASSERT_EQ(r.exit_code, 2) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("0 documenti salvati fino alla riga 0"));
  EXPECT_EQ(Documents(), 0) << "--atomic stores all or nothing";

  r = RunOnFullDisk(limit_kb, Import(csv, "--batch 250"));
  ASSERT_EQ(r.exit_code, 2) << r.output;
  const int stored = Documents();
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 1500);
  EXPECT_THAT(r.output,
              ::testing::HasSubstr(std::to_string(stored) + " documenti salvati fino alla riga " +
                                   std::to_string(stored) + "; il resto no"));
  r = RunProgram(Import(csv, "--skip " + std::to_string(stored)));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Documents(), 1500) << "every row stored exactly once";
}

TEST_F(OutputTest, CsvCellsASpreadsheetWouldRunComeBackAsTyped) {
  ASSERT_EQ(
      RunProgram(
          Enter("--set NumeroDocumento=2027 --set DataDocumento=06/12/2026 --set TipoDocumento=FAT "
                "--set 'Cliente==HYPERLINK(1)' --set \"Note=-3\n'+x\""))
          .exit_code,
      0);
  // Stored under a name the archive no longer has (a field renamed): exported all the same.
  auto values = kvt::Dictionary::Create();
  values->Add("VecchioCampo", kvt::Variant("valore di prima"));
  kvtsqlite::SqliteEngine::Open(db_)->SaveDocument("Fatture", values);
  const std::string out = dir_.File("fuori.csv");
  ASSERT_EQ(RunProgram(Export("--out " + out)).exit_code, 0);
  const std::string csv = ReadFile(out);
  EXPECT_THAT(csv, ::testing::HasSubstr(";'=HYPERLINK(1);"));
  EXPECT_THAT(csv, ::testing::HasSubstr("\"'-3\r\n'+x\""));
  EXPECT_THAT(csv, ::testing::HasSubstr(";VecchioCampo\r\n"));
  EXPECT_THAT(csv, ::testing::HasSubstr(";valore di prima\r\n"));
  EXPECT_THAT(RunProgram(Export("--raw")).output, ::testing::HasSubstr(";=HYPERLINK(1);"));
  // A found page's header is made safe as its cells are: a name too may start like a formula.
  auto named = kvt::Dictionary::Create();
  named->Add("=SOMMA(A1)", kvt::Variant("x"));
  kvtsqlite::SqliteEngine::Open(db_)->SaveDocument("Fatture", named);
  const Result found = RunProgram("documents find --db " + db_ + " --archive Fatture");
  EXPECT_THAT(found.output, ::testing::HasSubstr(";'=SOMMA(A1)\r\n"));
  EXPECT_THAT(found.output, ::testing::Not(::testing::HasSubstr(";=SOMMA")));

  // In again: the marks are gone, the apostrophe typed before '+' is kept.
  const std::string rows =
      "NumeroDocumento;DataDocumento;TipoDocumento;Cliente;Note\r\n2028;06/12/2026;FAT;"
      "'=HYPERLINK(1);"
      "\"'-3\r\n'+x\"\r\n";
  ASSERT_EQ(RunProgram(Import(WriteFile("di-nuovo.csv", rows))).exit_code, 0);
  auto doc = std::dynamic_pointer_cast<kvt::Dictionary>(
      kvtsqlite::SqliteEngine::Open(db_)->LoadDocument(4));
  EXPECT_EQ(kvt::CStr(doc->Item("Cliente")), "=HYPERLINK(1)");
  EXPECT_EQ(kvt::CStr(doc->Item("Note")), "-3\r\n'+x");
}

// A file from elsewhere whose list of stored names is short: the export to a file starts over
// with the names read from the documents, and gets every value; to standard output, where what
// was written is gone, it says how to get them all.
TEST_F(OutputTest, AnExportMeetingANameNotListedStartsOverWithEveryName) {
  StoreOne();
  auto values = kvt::Dictionary::Create();
  values->Add("VecchioCampo", kvt::Variant("valore di prima"));
  kvtsqlite::SqliteEngine::Open(db_)->SaveDocument("Fatture", values);
  kvtsqlite::SqliteEngine::Open(db_)->Db().Execute(
      "DELETE FROM document_fields WHERE field = 'VecchioCampo'");
  const std::string out = dir_.File("fuori.csv");
  const Result r = RunProgram(Export("--out " + out));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string csv = ReadFile(out);
  EXPECT_THAT(csv, ::testing::HasSubstr(";VecchioCampo\r\n"));
  EXPECT_THAT(csv, ::testing::HasSubstr(";valore di prima\r\n"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);  // the header once, two documents
  const Result piped = RunProgram(Export(""));
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_THAT(piped.output, ::testing::HasSubstr("export again, to a file with --out"));
}

TEST_F(OutputTest, UnknownFormsAndInvisibleCharactersAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"show --db " + db_ + " --archive Fatture --form Nessuno", "has no form 'Nessuno'"},
      {"enter --db " + db_ + " --archive Fatture --form Nessuno --set Cliente=x",
       "its forms: Consultazione, Inserimento"},
      {Enter("--set \"$(printf 'Cliente=a\\177b')\""), "control character (U+007F)"},
      {Enter("--set \"$(printf 'Cliente=a\\302\\205b')\""), "control character (U+0085)"},
      {Enter("--set \"$(printf 'Cliente=abc\\342\\200\\256fdp.exe')\""),
       "control character (U+202E)"},
  };
  for (const auto& [args, text] : cases) {
    const Result r = RunProgram(args);
    EXPECT_EQ(r.exit_code, 2) << args << "\n" << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr(text)) << args;
  }
  const Result r =
      RunProgram(Import(WriteFile("c.csv",
                                  "NumeroDocumento;TipoDocumento;Cliente\n2027;FAT;a\xe2\x80\xae"
                                  "b\n")));
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("riga 1: Il campo \"Cliente\" contiene un carattere "
                                             "di controllo (U+202E)"));
  EXPECT_EQ(Documents(), 0);
}

}  // namespace

namespace {

// A connection string, however mistyped, is never a file name and never shows its password.
TEST_F(AppTest, ConnectionStringsAreNeverFilesAndNeverShowTheirPassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dbnme=archivio host=127.0.0.1 password=s3greta", "invalid connection option \"dbnme\""},
      {"host=127.0.0.1 sslmod=require password='s3 greta'", "invalid connection option"},
      {"postgresql://kvt:s3%zzgreta@127.0.0.1/archivio", "percent-encoded"},
      {"postgresql://kvt:s3greta%00@127.0.0.1/archivio", "%00"},
      {"postgresql://kvt:s3greta@[::1]x/archivio", "postgresql://kvt:***@[::1]x/archivio"},
      {"postgresql://kvt:s3greta@[::1/archivio", "matching \"]\""},
      {"postgresql://kvt@127.0.0.1/archivio?password=s3greta&port=x", "\"port\""},
  };
  for (const auto& [db, text] : cases) {
    const Result r = RunShell("cd " + dir_.Path() + " && " + KVTFIELDS_PROGRAM + " show --db \"" +
                              db + "\" --archive Fatture --form Inserimento");
    EXPECT_EQ(r.exit_code, 2) << db << "\n" << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr(text)) << db;
    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("s3"))) << db;
    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("greta"))) << db;
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Path())) ++files;
  EXPECT_EQ(files, 1u) << "only the test's database: no file was made from a string";
}

// A folder the journal cannot be written in, a full disk and somebody else's file each say
// what they are.
TEST_F(AppTest, DatabasesThatCannotOpenSayWhy) {
  const std::string other = dir_.File("altro.kvtdb");
  std::FILE* f = std::fopen(other.c_str(), "w");
  std::fputs("non un database\n", f);
  std::fclose(f);
  Result r = RunProgram("show --archive Fatture --form Inserimento --db " + other);
  EXPECT_THAT(r.output, ::testing::HasSubstr("is not a kvtfields database")) << r.output;
  r = RunOnFullDisk(0, "show --archive Fatture --form Inserimento --db " + db_);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.output, ::testing::HasSubstr("the disk is full")) << r.output;
  if (geteuid() != 0) GTEST_SKIP() << "the read-only folder needs another user, made by root";
  const std::string as_nobody = "su nobody -s /bin/sh -c ";
  if (RunShell(as_nobody + "'test -x " + KVTFIELDS_PROGRAM + "'").exit_code != 0) {
    GTEST_SKIP() << "the program's folder is closed to other users";
  }
  const std::string folder = dir_.File("sola-lettura");
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(db_, folder + "/f.kvtdb");
  std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  r = RunShell(as_nobody + "'" + KVTFIELDS_PROGRAM +
               " show --archive Fatture --form Inserimento --db " + folder + "/f.kvtdb'");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.output, ::testing::HasSubstr("is not writable")) << r.output;
}

}  // namespace

namespace {

// A value PostgreSQL cannot hold as text (a NUL, bytes that are not UTF-8) is copied as its
// bytes, as the file keeps it; a name it cannot hold stops the copy with the place named, and
// nothing is cut short.
TEST_F(AppTest, ACopyToPostgreSqlKeepsEveryValueAndNamesWhatItCannotHold) {
  KVT_REQUIRE_PG();
  auto engine = kvtsqlite::SqliteEngine::Open(db_);
  auto values = kvt::Dictionary::Create();
  values->Add("Cliente", kvt::Variant("buono"));
  engine->SaveDocument("Fatture", values);
  const std::string nul("prima\0dopo", 10);
  values = kvt::Dictionary::Create();
  values->Add("Note", kvt::Variant(nul));
  values->Add("Cliente", kvt::Variant("caf\xE9"));  // Latin-1, not UTF-8
  engine->SaveDocument("Fatture", values);
  values->LetItem("Note", kvt::Variant("dopo"));
  engine->CorrectDocument(2, values, 1);
  const std::string where = kvt::testing::FreshPgDatabase();
  const std::string pg = "'" + where + "'";
  Result r = RunProgram("copy --from " + db_ + " --to " + pg);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  {
    auto copied = kvtpg::PgEngine::Open(where, false);
    kvtengine::VersionInfo version;
    auto doc = std::dynamic_pointer_cast<kvt::Dictionary>(copied->LoadDocumentAt(2, version));
    EXPECT_EQ(kvt::CStr(doc->Item("Note")), "dopo");
    EXPECT_EQ(kvt::CStr(doc->Item("Cliente")), "caf\xE9");
    const auto history = copied->History(2);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(kvt::CStr(*kvtengine::FindValue(history[0].values, "Note")), nul);
    // Stored again through the server, and found by its value.
    values->LetItem("Note", kvt::Variant(nul));
    const auto again = copied->SaveDocument("Fatture", values);
    doc = std::dynamic_pointer_cast<kvt::Dictionary>(copied->LoadDocument(again));
    EXPECT_EQ(kvt::CStr(doc->Item("Note")), nul);
    EXPECT_EQ(copied->FindDocuments("Fatture", {{"Note", kvt::Variant(nul)}}),
              std::vector<std::int32_t>{again});
  }

  const std::string other = dir_.File("altro.kvtdb");
  auto named = kvtsqlite::SqliteEngine::Open(other);
  kvtengine::FieldDefinition field;
  field.archive = std::string("A\0B", 3);
  field.name = "Campo";
  named->PutField(field);
  values = kvt::Dictionary::Create();
  values->Add("Campo", kvt::Variant("\xFF"));
  named->SaveDocument("Fatture", values);
  r = RunProgram("copy --from " + other + " --to " + pg);
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("the name of the archive 'A\\x00B' holds the "
                                             "character NUL"));
}

}  // namespace
