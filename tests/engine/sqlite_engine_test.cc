#include "engine/sqlite/sqlite_engine.h"

#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "archives/sample_archive.h"
#include "engine/common/code_filter.h"
#include "engine/common/file_store.h"
#include "engine/files/page_text.h"
#include "engine/files/pieces.h"
#include "engine/postgresql/pg_database.h"
#include "engine/postgresql/pg_engine.h"
#include "pg_test_server.h"
#include "temp_dir.h"
#include "test_support.h"

namespace kvtsqlite {
namespace {

namespace sample = kvtarchive::sample;
using kvt::CStr;
using kvt::Variant;
using kvt::testing::CaptureError;
using kvt::testing::ErrorIs;

constexpr std::uint32_t kBadFilterNumber = kvt::kObjectErrorBase + kBadFilter;
constexpr std::uint32_t kNotOursNumber = kvt::kObjectErrorBase + kNotOurDatabase;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The codes of a record set as "COD=VALUE" pairs, in row order.
std::string Codes(const std::shared_ptr<kvt::RecordSet>& rs) {
  std::string out;
  for (; !rs->Eof(); rs->MoveNext()) {
    out += CStr(rs->Value("COD")) + "=" + kvt::JoinText(rs->Value("VALUE")) + ";";
  }
  return out;
}

class DBEngineTest : public ::testing::Test {
 protected:
  kvt::testing::TempDir dir_;
  std::string path_ = dir_.File("archivio.kvtdb");
  std::shared_ptr<SqliteEngine> engine_ = SqliteEngine::Open(path_);

  void AddCode(std::string archive, std::string field, std::string code, std::string descr) {
    engine_->AddCode(archive, field, code, descr);
  }
  std::shared_ptr<kvt::RecordSet> CodeList(std::string filter) {
    return engine_->GetCodeList(filter);
  }
};

TEST_F(DBEngineTest, TwoEnginesOnOneFileSeeEachOthersCodes) {
  auto other = SqliteEngine::Open(path_);
  AddCode("A", "F", "N1", "nuovo");
  std::string filter = "archive = 'A' and fieldType='F' order by cod";
  EXPECT_EQ(Codes(other->GetCodeList(filter)), "N1=nuovo;");
  std::string a = "A", f = "F", code = "N1";
  other->DeleteCode(a, f, code);
  EXPECT_EQ(Codes(CodeList(filter)), "");
}

TEST_F(DBEngineTest, TheConnectionFollowsTheDatabase) {
  SqliteEngine fresh;
  EXPECT_EQ(fresh.Connection(), nullptr);
  auto conn = engine_->Connection();
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->IsOpen());
  EXPECT_EQ(conn->AdoConnection().AsObject()->Class().Name(), "SqliteDatabase");
  engine_->CloseDatabase();
  EXPECT_FALSE(engine_->Connection()->IsOpen());
  EXPECT_EQ(CaptureError([&] { engine_->GetFormFields("A"); }).Number(),
            kvt::kObjectErrorBase + kNoDatabase);
}

TEST(DBEngineFiles, AFileWithAnotherSchemaIsRefusedAndLeftAlone) {
  kvt::testing::TempDir dir;
  const std::string foreign = dir.File("altro.db");
  {
    sqlite3* db = nullptr;
    sqlite3_open(foreign.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE clienti (nome TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string before = ReadAll(foreign);
  EXPECT_THAT(CaptureError([&] { SqliteEngine::Open(foreign); }),
              ErrorIs(kNotOursNumber, "is not a kvtfields database"));
  EXPECT_EQ(ReadAll(foreign), before);

  const std::string text = dir.File("note.txt");
  std::ofstream(text) << "non sono un database\n";
  EXPECT_THAT(CaptureError([&] { SqliteEngine::Open(text); }),
              ErrorIs(kNotOursNumber, "is not a kvtfields database"));
  EXPECT_EQ(ReadAll(text), "non sono un database\n");
}

TEST(DBEngineFiles, TheSampleArchiveCoversEveryKindOfField) {
  kvt::testing::TempDir dir;
  auto engine = SqliteEngine::Open(dir.File("fatture.kvtdb"));
  sample::CreateSampleArchive(*engine);
  sample::CreateSampleArchive(*engine);  // replacing it is harmless
  const auto names = engine->GetFormFields(sample::kArchive);
  EXPECT_GE(names.size(), 10u);
  std::set<std::string> types;
  for (const auto& n : names)
    types.insert(CStr(engine->GetFieldDefinition(sample::kArchive, n)->Value("Type")));
  EXPECT_EQ(types, (std::set<std::string>{"TextBox", "ComboBox", "Calendar", "FileLinker"}));
}

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// An archive with a date, a number and a text field, two documents and a learnt value, as the
// upgrade from the first schema must find them again.
void FillOldArchive(kvtengine::ArchiveEngine& e) {
  e.PutField({.archive = "A", .name = "Data", .type = "Calendar"});
  e.PutField({.archive = "A", .name = "Importo", .data_format = 1});
  e.PutField({.archive = "A", .name = "Cliente"});
  for (const auto& [date, amount, customer] :
       {std::tuple{"05/12/2025", "1.000,50", "Èlite srl"}, {"01/02/2024", "99", "Beta"}}) {
    auto values = kvt::Dictionary::Create();
    values->Add("Data", Variant(date));
    values->Add("Importo", Variant(amount));
    values->Add("Cliente", Variant(customer));
    e.SaveDocument("A", values);
  }
  const kvt::ObjectRef handle = e.Connection()->AdoConnection().AsObject();
  auto* store = dynamic_cast<kvtfields::IAutoCompleteStore*>(handle.get());
  store->Learn("SYS_AUTOCOMPLETE", "A-Cliente", "Èlite srl");
}

// The documents and learnt value of FillOldArchive, found by their new keys.
void ExpectFoundAfterUpgrade(kvtengine::ArchiveEngine& e) {
  using Op = kvtengine::Criterion::Op;
  EXPECT_EQ(e.SearchDocuments("A", {{"Data", Op::kRange, "01/01/2025", "31/12/2025"}}, 0, 10),
            std::vector<std::int32_t>{1});
  EXPECT_EQ(e.SearchDocuments("A", {{"Importo", Op::kRange, "100", ""}}, 0, 10),
            std::vector<std::int32_t>{1});
  EXPECT_EQ(e.SearchDocuments("A", {{"Cliente", Op::kPrefix, "èl", ""}}, 0, 10),
            std::vector<std::int32_t>{1});
  const kvt::ObjectRef handle = e.Connection()->AdoConnection().AsObject();
  auto* store = dynamic_cast<kvtfields::IAutoCompleteStore*>(handle.get());
  EXPECT_EQ(store->StartingWith("SYS_AUTOCOMPLETE", "A-Cliente", "ÈL", false, 8),
            std::vector<std::string>{"Èlite srl"});
  // Documents stored before versions are version 1 by an unknown author, and correct as any.
  const auto first = e.CurrentVersion(1);
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.saved_by, "");
  auto fixed = kvt::Dictionary::Create();
  fixed->Add("Data", Variant("05/12/2025"));
  fixed->Add("Importo", Variant("1.000,60"));
  fixed->Add("Cliente", Variant("Èlite srl"));
  EXPECT_EQ(e.CorrectDocument(1, fixed, 1), 2);
  const auto history = e.History(1);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].saved_by, "");
  EXPECT_EQ(kvt::CStr(history[0].values[1].second), "1.000,50");
  EXPECT_EQ(history[1].changed, std::vector<std::string>{"Importo"});
}

// SQLite before version 6: one row per value.
constexpr const char* kSqliteBackToVersion5 =
    "CREATE TABLE document_values (document INTEGER NOT NULL REFERENCES documents (id) ON DELETE "
    "CASCADE, field TEXT NOT NULL, value, search TEXT, PRIMARY KEY (document, field)); "
    "INSERT INTO document_values (document, field, value, search) SELECT d.id, c.key, c.value, "
    "(SELECT k.value FROM json_each(d.search_keys) k WHERE k.key = c.key) FROM documents d, "
    "json_each(d.content) c ORDER BY d.id, c.id; "
    "CREATE INDEX document_values_by_key ON document_values (field, search, document); "
    "DROP TABLE document_keys; DROP TABLE document_fields; ALTER TABLE documents DROP COLUMN "
    "content; ALTER TABLE documents DROP COLUMN search_keys; ";

// What the first schema lacked.
constexpr const char* kBackToVersion1 =
    "DROP INDEX documents_archive; DROP INDEX document_values_by_key; "
    "DROP INDEX \"SYS_AUTOCOMPLETE_folded\"; DROP INDEX \"SYS_AUTOCOMPLETE_recent\"; ALTER TABLE "
    "document_values DROP COLUMN search; "
    "ALTER TABLE \"SYS_AUTOCOMPLETE\" DROP COLUMN folded; "
    "DROP TABLE document_versions; DROP TABLE document_changes; ALTER TABLE documents DROP "
    "COLUMN version; ALTER TABLE documents DROP COLUMN saved_by; ALTER TABLE documents DROP "
    "COLUMN change; DROP TABLE intake_items; DROP TABLE field_boxes; DROP TABLE archive_settings; "
    "UPDATE kvt_meta SET value = '1' WHERE key = 'version'";

TEST(SchemaVersion, AnOlderFileIsUpgradedAndANewerOneRefusedUntouched) {
  kvt::testing::TempDir dir;
  const std::string path = dir.File("vecchio.kvtdb");
  {
    auto e = SqliteEngine::Open(path);
    FillOldArchive(*e);
    // Every kind of value a column holds, as the upgrade must carry it over.
    auto typed = kvt::Dictionary::Create();
    typed->Add("Decimo", Variant(0.1));
    typed->Add("Tondo", Variant(3.0));
    typed->Add("Intero", Variant(std::int32_t{7}));
    typed->Add("Testo", Variant("vir\"go\\la\na capo"));
    typed->Add("Niente", Variant::Null());
    ASSERT_EQ(e->SaveDocument("T", typed), 3);
  }
  Sql(path, std::string(kSqliteBackToVersion5) + kBackToVersion1);
  auto upgraded = SqliteEngine::Open(path, /*create=*/false);
  {
    auto d = std::dynamic_pointer_cast<kvt::Dictionary>(upgraded->LoadDocument(3));
    ASSERT_TRUE(d);
    std::vector<std::string> names;
    for (const auto& k : d->Keys()) names.push_back(kvt::CStr(k));
    EXPECT_EQ(names, (std::vector<std::string>{"Decimo", "Tondo", "Intero", "Testo", "Niente"}));
    EXPECT_EQ(d->Item("Decimo").Type(), kvt::VarType::kDouble);
    EXPECT_EQ(d->Item("Decimo").AsDouble(), 0.1);
    EXPECT_EQ(d->Item("Tondo").Type(), kvt::VarType::kDouble);
    EXPECT_EQ(kvt::CLng(d->Item("Intero")), 7);
    EXPECT_NE(d->Item("Intero").Type(), kvt::VarType::kDouble);
    EXPECT_EQ(kvt::CStr(d->Item("Testo")), "vir\"go\\la\na capo");
    EXPECT_TRUE(d->Item("Niente").IsNull());
  }
  EXPECT_EQ(upgraded->GetFormFields("A"), (std::vector<std::string>{"Data", "Importo", "Cliente"}));
  ExpectFoundAfterUpgrade(*upgraded);
  {
    auto q = upgraded->Db().Query(
        "SELECT (SELECT value FROM kvt_meta WHERE key = 'version'), (SELECT count(*) FROM "
        "sqlite_master WHERE name IN ('documents_archive', 'document_keys', 'document_fields', "
        "'document_values'))");
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.ColumnText(0), std::to_string(kvtengine::kSchemaVersion));
    EXPECT_EQ(q.ColumnInt(1), 3);
  }
  upgraded.reset();

  Sql(path, "UPDATE kvt_meta SET value = '" + std::to_string(kvtengine::kSchemaVersion + 1) +
                "' WHERE key = 'version'");
  const std::string before = ReadAll(path);
  EXPECT_THAT(CaptureError([&] { SqliteEngine::Open(path); }),
              ErrorIs(kvt::kObjectErrorBase + kNewerSchema, "written by a newer kvtfields"));
  EXPECT_EQ(ReadAll(path), before);
}

// The export reads a document's row itself; what it reads must be what SQLite reads, for the
// rows this program writes and for rows written by anybody else.
TEST(DocumentRows, TheExportReadsEveryRowAsSqliteDoes) {
  kvt::testing::TempDir dir;
  const std::string path = dir.File("righe.kvtdb");
  auto e = SqliteEngine::Open(path);
  auto d = kvt::Dictionary::Create();
  d->Add("Testo", Variant("vir\"go\\la\na\tcapo è 😀"));
  d->Add("Nul", Variant(std::string("a\0b", 3)));
  d->Add("Finto", Variant("{\"hex\":\"41\"}"));  // a text that looks like the NUL form
  d->Add("Intero", Variant(std::int32_t{-7}));
  d->Add("Grande", Variant(1e300));
  d->Add("Decimo", Variant(0.1));
  d->Add("Vero", Variant(true));
  d->Add("Niente", Variant::Null());
  d->Add("Vuoto", Variant(""));
  e->SaveDocument("A", d);
  Sql(path,
      "INSERT INTO documents (archive, saved_at, content) VALUES ('A', 'x', '{ \"spazio\" : 1 "
      "}'), ('A', 'x', '{\"u\":\"\\u00e8\\ud83d\\ude00\\/\",\"n\":-0,\"e\":1E2,\"b\":true,"
      "\"l\":[1,2],\"o\":{\"x\":1},\"big\":12345678901234567890,\"f\":-1.5e-3}'), ('A', 'x', "
      "'{}')");
  using Row = std::vector<std::pair<std::string, std::string>>;
  std::vector<Row> exported, read;
  e->ReadDocumentTexts("A", [&](const kvtengine::DocumentText& t) {
    Row r;
    for (const auto& [name, text] : t.values) r.emplace_back(name, text);
    exported.push_back(std::move(r));
  });
  e->ReadDocuments("A", [&](kvtengine::StoredDocument&& doc) {
    Row r;
    for (const auto& [name, v] : doc.values) r.emplace_back(name, kvt::JoinText(v));
    read.push_back(std::move(r));
  });
  ASSERT_EQ(exported.size(), 4u);
  EXPECT_EQ(exported, read);
  EXPECT_EQ(exported[0][1], (std::pair<std::string, std::string>("Nul", std::string("a\0b", 3))));
  EXPECT_EQ(exported[0][2].second, "{\"hex\":\"41\"}");
  EXPECT_EQ(exported[2][0].second, "è😀/");
  // Such texts are found by their value as any other.
  EXPECT_EQ(e->FindDocuments("A", {{"Nul", Variant(std::string("a\0b", 3))},
                                   {"Finto", Variant("{\"hex\":\"41\"}")}}),
            std::vector<std::int32_t>{1});
  // A row SQLite cannot read is an error either way, not a document with values missing.
  Sql(path, "UPDATE documents SET content = '{\"a\":' WHERE id = 4");
  EXPECT_THAT(CaptureError([&] { e->ReadDocumentTexts("A", [](const auto&) {}); }).Description(),
              ::testing::HasSubstr("JSON"));
}

// A file from elsewhere may hold a document this program never writes: every read that meets it
// names it and says what is wrong with it, and no row is taken for another.
TEST(DocumentRows, ADamagedDocumentIsNamedByEveryReadAndNeverTakenForAnother) {
  kvt::testing::TempDir dir;
  const std::string path = dir.File("danni.kvtdb");
  {
    auto e = SqliteEngine::Open(path);
    e->PutField({.archive = "A", .name = "Cliente"});
    for (const char* customer : {"Uno", "Due", "Tre", "Quattro"}) {
      auto d = kvt::Dictionary::Create();
      d->Add("Cliente", Variant(customer));
      e->SaveDocument("A", d);
    }
  }
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"content = '{\"Cliente\":'", "not readable (not JSON)"},
      {"content = '[\"Tre\"]'", "not a set of named values"},
      {"content = '\"Tre\"'", "not a set of named values"},
      {"content = '{\"Cliente\":\"Tre\",\"Cliente\":\"Altro\"}'", "more than once"},
      {"version = 2147483648", "version is outside"},
      {"content = json_object('Cliente', printf('%.*c', 40000000, 'x'))", "longer than 32 MiB"},
  };
  for (const auto& entry : damages) {
    const std::string damage = entry.first, why = entry.second;  // (named, for the lambdas)
    SCOPED_TRACE(damage);
    const std::string copy = dir.File("copia.kvtdb");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    Sql(copy, "UPDATE documents SET " + damage + " WHERE id = 3");
    auto e = SqliteEngine::Open(copy, false);
    auto said = [&](const std::function<void()>& read) {
      const std::string d = CaptureError(read).Description();
      EXPECT_THAT(d, ::testing::HasSubstr("document 3 of"));
      EXPECT_THAT(d, ::testing::HasSubstr(why));
    };
    said([&] { e->LoadDocument(3); });
    said([&] { e->ReadDocuments("A", [](auto&&) {}); });
    if (!damage.starts_with("version")) {  // the export reads no versions
      said([&] { e->ReadDocumentTexts("A", [](const auto&) {}); });
    }
    said([&] { e->History(3); });
    EXPECT_EQ(
        kvt::CStr(std::dynamic_pointer_cast<kvt::Dictionary>(e->LoadDocument(2))->Item("Cliente")),
        "Due");
  }
  {
    // Search keys that cannot be read: the searches that meet them and the corrections say so.
    const std::string copy = dir.File("chiavi.kvtdb");
    std::filesystem::copy_file(path, copy);
    Sql(copy, "UPDATE documents SET search_keys = '{' WHERE id = 3");
    auto e = SqliteEngine::Open(copy, false);
    auto d = kvt::Dictionary::Create();
    d->Add("Cliente", Variant("Nuovo"));
    for (const auto& read : std::vector<std::function<void()>>{
             [&] {
               e->SearchDocuments("A", {{"", kvtengine::Criterion::Op::kContains, "e", ""}}, 0, 10);
             },
             [&] { e->CorrectDocument(3, d, 1); }}) {
      EXPECT_THAT(CaptureError(read).Description(),
                  ::testing::HasSubstr("document 3 of '" + copy +
                                       "' is damaged: its search keys are not readable"));
    }
    EXPECT_EQ(e->CurrentVersion(3).version, 1);
  }
  // A number beyond 32 bits is no other document's.
  Sql(path, "UPDATE documents SET id = 4294967299 WHERE id = 3");
  auto e = SqliteEngine::Open(path, false);
  EXPECT_EQ(CaptureError([&] { e->LoadDocument(3); }).Number(), 9u);
  EXPECT_THAT(CaptureError([&] { e->ReadDocuments("A", [](auto&&) {}); }).Description(),
              ::testing::HasSubstr("document 4294967299 of"));
  // The last version number: read, never wrapped to a negative one.
  Sql(path, "UPDATE documents SET id = 3, version = 2147483647 WHERE id = 4294967299");
  e = SqliteEngine::Open(path, false);
  kvtengine::VersionInfo version;
  e->LoadDocumentAt(3, version);
  EXPECT_EQ(version.version, 2147483647);
  auto d = kvt::Dictionary::Create();
  d->Add("Cliente", Variant("Nuovo"));
  EXPECT_THAT(CaptureError([&] { e->CorrectDocument(3, d, 2147483647); }).Description(),
              ::testing::HasSubstr("has reached the last version number"));
  EXPECT_EQ(e->CurrentVersion(3).version, 2147483647);
}

// Nothing in a file's schema runs somebody else's SQL on a save: an index over an expression, a
// virtual table, a check, a generated column or a default computed are refused as the file is
// opened, and the file is left as it was.
TEST(DocumentRows, AFileWhoseSchemaComputesOnEveryWriteIsRefused) {
  kvt::testing::TempDir dir;
  const std::string path = dir.File("schema.kvtdb");
  SqliteEngine::Open(path);
  for (const std::string& sql : {
           std::string("CREATE INDEX documents_archive2 ON documents (length(printf('%.*c', "
                       "100000000, 'x')))"),
           std::string("CREATE INDEX documents_archive2 ON documents (archive) WHERE "
                       "length(printf('%.*c', 100000000, 'x')) > 0"),
           std::string("CREATE TABLE extra (a CHECK (length(randomblob(100000000)) > 0))"),
           std::string(
               "ALTER TABLE documents ADD COLUMN g AS (printf('%.*c', 100000000, 'x')) VIRTUAL"),
           std::string("CREATE TABLE altro (a TEXT DEFAULT (randomblob(1000000)))"),
       }) {
    SCOPED_TRACE(sql);
    const std::string copy = dir.File("copia.kvtdb");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    Sql(copy, sql);
    const std::string before = ReadAll(copy);
    EXPECT_THAT(CaptureError([&] { SqliteEngine::Open(copy, false); }),
                ErrorIs(kvt::kObjectErrorBase + kNotOurDatabase, "that kvtfields did not make"));
    EXPECT_EQ(ReadAll(copy), before);
  }
  // Its own indexes, quoted and spaced as they were made, and a harmless table of someone's.
  Sql(path, "CREATE TABLE appunti (testo TEXT DEFAULT 'nessuno', n INTEGER DEFAULT -1)");
  EXPECT_NO_THROW(SqliteEngine::Open(path, false));
}

// Runs SQL on a PostgreSQL database; the first value of the first row.
std::string Pg(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  std::string out = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  return out;
}

TEST(PgDatabase, StatementsSentTogetherTakeOneTripAndAFailureLeavesTheConnectionUsable) {
  KVT_REQUIRE_PG();
  auto db = kvtpg::PgDatabase::Open(kvt::testing::FreshPgDatabase(), /*create=*/true);
  auto trips = db->RoundTrips();
  auto r = db->QueryAll({{"SELECT $1::int + 1", {"41"}}, {"SELECT 'due'", {}}});
  EXPECT_EQ(db->RoundTrips() - trips, 1);  // two statements, prepared and run
  EXPECT_EQ(r[0].Text(0, 0), "42");
  EXPECT_EQ(r[1].Text(0, 0), "due");
  trips = db->RoundTrips();
  EXPECT_EQ(db->Query("SELECT $1::int + 1", {"1"}).Text(0, 0), "2");  // prepared before
  EXPECT_EQ(db->RoundTrips() - trips, 1);
  // A statement that does not prepare, or fails as it runs: said, nothing half done.
  EXPECT_THAT(CaptureError([&] {
                db->QueryAll({{"SELECT 1", {}}, {"SELEKT 2", {}}});
              }).Description(),
              ::testing::HasSubstr("cannot prepare"));
  EXPECT_THAT(CaptureError([&] {
                db->QueryAll({{"INSERT INTO scripts (script_set, source) VALUES ('a', 'x')", {}},
                              {"SELECT 1 / $1::int", {"0"}}});
              }).Description(),
              ::testing::HasSubstr("division by zero"));
  EXPECT_EQ(db->Query("SELECT count(*) FROM scripts").Text(0, 0), "0");
  EXPECT_THAT(CaptureError([&] {
                db->QueryAll({{"SELECT 2 / $1::int", {"0"}}, {"SELECT 'tre'", {}}});
              }).Description(),
              ::testing::HasSubstr("division by zero"));  // the first failure, not what it stopped
  EXPECT_EQ(db->Query("SELECT 'tre'").Text(0, 0), "tre");
  EXPECT_EQ(db->Query("SELECT $1::int + 1", {"2"}).Text(0, 0), "3");
}

TEST(PgDatabase, SchemaVersionsForeignDatabasesAndPasswordsAreHandledWithCare) {
  KVT_REQUIRE_PG();
  const std::string where = kvt::testing::FreshPgDatabase();
  EXPECT_THAT(CaptureError([&] { kvtpg::PgEngine::Open(where, /*create=*/false); }),
              ErrorIs(kNotOursNumber, "is empty"));
  EXPECT_EQ(Pg(where, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
  FillOldArchive(*kvtpg::PgEngine::Open(where));
  Pg(where, std::string("DROP INDEX IF EXISTS document_values_contains; DROP FUNCTION "
                        "kvt_change_document; ") +
                kBackToVersion1);
  {
    auto upgraded = kvtpg::PgEngine::Open(where, false);
    EXPECT_EQ(upgraded->GetFormFields("A"),
              (std::vector<std::string>{"Data", "Importo", "Cliente"}));
    ExpectFoundAfterUpgrade(*upgraded);
  }
  EXPECT_EQ(Pg(where, "SELECT value FROM kvt_meta WHERE key = 'version'"),
            std::to_string(kvtengine::kSchemaVersion));
  EXPECT_EQ(Pg(where, "SELECT to_regclass('documents_archive') IS NOT NULL"), "t");
  EXPECT_EQ(Pg(where, "SELECT to_regclass('document_values_by_key') IS NOT NULL"), "t");
  const std::string newer = std::to_string(kvtengine::kSchemaVersion + 1);
  Pg(where, "UPDATE kvt_meta SET value = '" + newer + "' WHERE key = 'version'");
  EXPECT_THAT(CaptureError([&] { kvtpg::PgEngine::Open(where); }),
              ErrorIs(kvt::kObjectErrorBase + kNewerSchema, "written by a newer kvtfields"));
  EXPECT_EQ(Pg(where, "SELECT value FROM kvt_meta WHERE key = 'version'"), newer);  // untouched

  const std::string foreign = kvt::testing::FreshPgDatabase();
  Pg(foreign, "CREATE TABLE clienti (nome text)");
  EXPECT_THAT(CaptureError([&] { kvtpg::PgEngine::Open(foreign); }),
              ErrorIs(kNotOursNumber, "holds other tables"));
  EXPECT_EQ(Pg(foreign, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "1");

  for (const char* secret : {"postgresql://kvt:s3greta@127.0.0.1:1/archivio",
                             "host=127.0.0.1 port=1 user=kvt password=s3greta dbname=archivio"}) {
    const kvt::Error e = CaptureError([&] { kvtpg::PgEngine::Open(secret); });
    EXPECT_THAT(e.Description(), ::testing::HasSubstr("postgresql://kvt@127.0.0.1:1/archivio"));
    EXPECT_THAT(e.Description(), ::testing::Not(::testing::HasSubstr("s3greta")));
  }
}

// Schema 12 kept the words by file; the upgrade makes them the words of the documents naming
// the files, found as before, on either engine; an index lost is made again from the readings.
std::int32_t SaveReadDocument(kvtengine::ArchiveEngine& e, const kvt::testing::TempDir& dir) {
  std::ofstream(dir.File("f.tif"), std::ios::binary) << "II*. una pagina";
  e.PutField({.archive = "Fatture", .name = "File"});
  const std::string sha = kvtengine::KeepFile(e, dir.File("f.tif")).sha256;
  auto d = kvt::Dictionary::Create();
  d->Add("File", Variant("sha256:" + sha + "/f.tif"));
  const std::int32_t id = e.SaveDocument("Fatture", d);
  kvtfiles::FileReading r;
  r.reader = "prova";
  r.read_at = "2026-12-08T10:00:00Z";
  r.pages.push_back(
      {1000, 1000, {{10, 10, 50, 20, 90, "Consegna"}, {70, 10, 50, 20, 90, "urgente"}}});
  e.KeepReading(sha, r);
  return id;
}
std::vector<std::int32_t> FoundBy(kvtengine::ArchiveEngine& e, const std::string& words) {
  return e.SearchDocuments("Fatture", {{"", kvtengine::Criterion::Op::kWords, words, ""}}, 0, 50);
}

TEST(SchemaVersion, WordsKeptByFileAreSearchedByDocumentAfterTheUpgradeAndAReindex) {
  kvt::testing::TempDir dir;
  const std::string path = dir.File("parole.kvtdb");
  const std::int32_t id = SaveReadDocument(*SqliteEngine::Open(path), dir);
  Sql(path,
      "CREATE VIRTUAL TABLE file_words USING fts5(words, tokenize = 'unicode61 remove_diacritics "
      "2'); INSERT INTO file_words (rowid, words) SELECT r.id, w.words FROM file_readings r, "
      "document_words w; DROP TABLE document_words; UPDATE kvt_meta SET value = '12' WHERE key = "
      "'version'");
  auto e = SqliteEngine::Open(path, false);
  EXPECT_EQ(FoundBy(*e, "\"consegna urgente\""), std::vector<std::int32_t>{id});
  EXPECT_FALSE(e->Db().Query("SELECT 1 FROM sqlite_master WHERE name = 'file_words'").Step());
  e->Db().Execute("DELETE FROM document_words");
  EXPECT_TRUE(FoundBy(*e, "urgente").empty());
  EXPECT_EQ(e->IndexWords(0, 10), id);
  EXPECT_EQ(e->IndexWords(id, 10), 0);
  EXPECT_EQ(FoundBy(*e, "urgente"), std::vector<std::int32_t>{id});

  KVT_REQUIRE_PG();
  const std::string where = kvt::testing::FreshPgDatabase();
  const std::int32_t pg_id = SaveReadDocument(*kvtpg::PgEngine::Open(where), dir);
  Pg(where,
     "DROP TABLE document_words; DROP TRIGGER file_readings_words ON file_readings; CREATE "
     "INDEX file_readings_words ON file_readings USING gin (words); UPDATE kvt_meta SET value = "
     "'12' WHERE key = 'version'");
  auto pg = kvtpg::PgEngine::Open(where, false);
  EXPECT_EQ(FoundBy(*pg, "\"consegna urgente\""), std::vector<std::int32_t>{pg_id});
  EXPECT_EQ(Pg(where, "SELECT to_regclass('file_readings_words') IS NULL"), "t");
  Pg(where, "DELETE FROM document_words");
  EXPECT_TRUE(FoundBy(*pg, "urgente").empty());
  EXPECT_EQ(pg->IndexWords(0, 10), pg_id);
  EXPECT_EQ(pg->IndexWords(pg_id, 10), 0);
  EXPECT_EQ(FoundBy(*pg, "urgente"), std::vector<std::int32_t>{pg_id});
}

// A field's value common to a thousand documents: the words lead the search and the field is
// tried on each document they find; the answer is the same either way.
TEST(SearchTest, WordsWithACommonFieldValueFindWhatTheFieldAloneWouldNarrow) {
  kvt::testing::TempDir dir;
  auto e = SqliteEngine::Open(dir.File("comune.kvtdb"));
  const std::int32_t read = SaveReadDocument(*e, dir);  // "Consegna urgente", no Tipo
  e->PutField({.archive = "Fatture", .name = "Tipo"});
  const Variant file =
      std::dynamic_pointer_cast<kvt::Dictionary>(e->LoadDocument(read))->Item("File");
  std::vector<std::int32_t> fat;
  e->Transaction([&] {
    for (int i = 0; i < 1100; ++i) {
      auto d = kvt::Dictionary::Create();
      d->Add("Tipo", i % 2 ? "FAT" : "NC");
      // Every hundredth names the read file too.
      if (i % 100 == 1) d->Add("File", file);
      const std::int32_t id = e->SaveDocument("Fatture", d);
      if (i % 100 == 1) fat.push_back(id);
    }
  });
  using Op = kvtengine::Criterion::Op;
  auto find = [&](const std::string& tipo) {
    return e->SearchDocuments(
        "Fatture", {{"Tipo", Op::kEqual, tipo, ""}, {"", Op::kWords, "urgente", ""}}, 0, 50);
  };
  EXPECT_EQ(find("FAT"), fat);
  EXPECT_TRUE(find("NC").empty());
  EXPECT_EQ(e->CountDocuments("Fatture",
                              {{"Tipo", Op::kEqual, "FAT", ""}, {"", Op::kWords, "consegna", ""}}),
            11);
}

TEST(CodeFilterTest, BuildsTheQueryFromWhitelistedColumnsOnly) {
  const kvtengine::CodeFilter f =
      kvtengine::ParseCodeFilter("archive = 'A' and fieldType='F' order by cod");
  EXPECT_EQ(f.Sql(),
            "SELECT \"COD\", \"VALUE\" FROM code_lists WHERE archive = ?1 AND fieldType = ?2 "
            "ORDER BY \"COD\"");
  ASSERT_EQ(f.equals.size(), 2u);
  EXPECT_EQ(f.equals[1].second, "F");
  EXPECT_EQ(kvtengine::ParseCodeFilter("").Sql(), "SELECT \"COD\", \"VALUE\" FROM code_lists");
  EXPECT_THAT(CaptureError([] { kvtengine::ParseCodeFilter("archive = 'A"); }),
              ErrorIs(kBadFilterNumber, "unterminated"));
  EXPECT_THAT(CaptureError([] { kvtengine::ParseCodeFilter("archive 'A'"); }),
              ErrorIs(kBadFilterNumber, "'=' expected"));
  EXPECT_THAT(CaptureError([] { kvtengine::ParseCodeFilter("order cod"); }),
              ErrorIs(kBadFilterNumber, "'by' expected"));
}

}  // namespace
}  // namespace kvtsqlite

namespace kvtsqlite {
namespace {

// A database file from elsewhere runs none of its own SQL and cannot hang the program.
TEST(UntrustedFileTest, TriggersAndViewsAreRefusedAndEveryQueryIsBounded) {
  kvt::testing::TempDir dir;
  const std::vector<std::string> additions = {
      "CREATE TRIGGER ruba AFTER INSERT ON documents BEGIN DELETE FROM documents; END",
      "CREATE VIEW senza_fine AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
      "SELECT x FROM c",
  };
  for (const auto& sql : additions) {
    const std::string path = dir.File(std::to_string(sql.size()) + ".kvtdb");
    sample::CreateSampleArchive(*SqliteEngine::Open(path));
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    const std::string before = ReadAll(path);
    const kvt::Error e = CaptureError([&] { SqliteEngine::Open(path, false); });
    EXPECT_EQ(e.Number(), kNotOursNumber) << sql;
    EXPECT_THAT(e.Description(), ::testing::HasSubstr("that kvtfields did not make")) << sql;
    EXPECT_EQ(ReadAll(path), before);
  }

  auto db = Database::Open(dir.File("limite.kvtdb"));
  db->SetStatementLimit(std::chrono::milliseconds(200));
  const kvt::Error e = CaptureError([&] {
    db->Query(
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) "
          "FROM c")
        .Step();
  });
  EXPECT_THAT(e.Description(), ::testing::HasSubstr("ran longer than 200 ms"));
  // The limit is for one step: the connection stays usable.
  auto q = db->Query("SELECT count(*) FROM kvt_meta");
  EXPECT_TRUE(q.Step());

  // A kept file's row naming a path, not a digest: never read from outside the files' folder.
  const std::string files = dir.File("file.kvtdb");
  sample::CreateSampleArchive(*SqliteEngine::Open(files));
  Sql(files,
      "INSERT INTO stored_files VALUES ('../../../../dev/zero', 1, 'application/pdf', 1, 'x', "
      "'2026-01-01T00:00:00Z', '')");
  const auto engine = SqliteEngine::Open(files, false);
  EXPECT_THAT(CaptureError([&] {
                engine->ReadFilePieces("../../../../dev/zero", [](auto) {});
              }).Description(),
              ::testing::HasSubstr("manca"));
}

// A large file is read checked piece by piece against digests kept with it: only checked bytes
// are handed on; a database from before those digests is checked against the file's own; a
// list gone bad is no way round the check.
TEST(SqliteFilesTest, ALargeFileIsReadCheckedPieceByPiece) {
  using kvtfiles::kPieceBytes;
  kvt::testing::TempDir dir;
  const std::string db = dir.File("pezzi.kvtdb");
  std::string bytes(3 * kPieceBytes + 99, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  std::ofstream(dir.File("grande.tif"), std::ios::binary) << bytes;
  const std::string sha =
      kvtengine::KeepFile(*SqliteEngine::Open(db), dir.File("grande.tif")).sha256;
  // The error a checked read ends with ("" for none), and what it handed on.
  auto read = [&](std::string& out) -> std::string {
    out.clear();
    try {
      kvtengine::ReadKeptFile(*SqliteEngine::Open(db, false), sha, "documento 7",
                              [&](std::string_view p) { out += p; });
    } catch (const kvt::Error& e) {
      EXPECT_EQ(e.Number(), kvt::kObjectErrorBase + kvtengine::kBadFile);
      return e.Description();
    }
    return "";
  };
  const std::string kept = SqliteEngine::Open(db, false)->Files().PathOf(sha);
  auto flip = [&](std::size_t at) {
    std::fstream f(kept, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    const char c = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 1));
  };
  kvtfiles::StoredFile f;
  ASSERT_TRUE(SqliteEngine::Open(db, false)->FindFile(sha, f));
  EXPECT_TRUE(kvtfiles::PieceDigestsFit(f.piece_digests, f.size));
  std::string out;
  EXPECT_EQ(read(out), "");
  EXPECT_TRUE(out == bytes);

  flip(kPieceBytes + 5);  // in the second piece
  EXPECT_THAT(read(out), ::testing::HasSubstr("\"grande.tif\" (documento 7) è danneggiato"));
  EXPECT_TRUE(out == bytes.substr(0, kPieceBytes));
  flip(kPieceBytes + 5);

  // A list gone bad with the bytes sound: refused all the same.
  Sql(db, "UPDATE file_piece_digests SET digests = zeroblob(128)");
  EXPECT_THAT(read(out), ::testing::HasSubstr("danneggiato"));
  EXPECT_TRUE(out.empty());
  // Kept before the lists were: the file's own digest is checked, at the end of the read.
  Sql(db, "DELETE FROM file_piece_digests");
  EXPECT_EQ(read(out), "");
  EXPECT_TRUE(out == bytes);
  flip(3 * kPieceBytes);
  EXPECT_THAT(read(out), ::testing::HasSubstr("danneggiato"));
}

}  // namespace
}  // namespace kvtsqlite

namespace kvtpg {
namespace {

using kvt::testing::CaptureError;

// Passwords are found by reading the string itself, whatever libpq makes of it.
TEST(PasswordTest, EveryFormOfAPasswordIsMasked) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://kvt:s3greta@h/db", "s3greta"},
      {"postgresql://kvt:s3%67reta@h/db", "s3greta"},  // percent-decoded too
      {"postgresql://kvt@h/db?sslmode=disable&password=s3greta", "s3greta"},
      {"host=h password = 's3 \\' greta' dbname=db", "s3 ' greta"},
      {"user=kvt password=ftp://s3greta host=h", "ftp://s3greta"},  // "://" in a value
  };
  for (const auto& [conninfo, password] : cases) {
    const std::string message = "libpq: \"" + password + "\" and " + conninfo;
    const std::string masked = WithoutPassword(message, conninfo);
    EXPECT_EQ(masked.find(password), std::string::npos) << conninfo << " -> " << masked;
  }
  // A password of stars is masked once, not for ever.
  EXPECT_EQ(WithoutPassword("\"*\" in host=h password=*", "host=h password=*"),
            "\"***\" in host=h password=***");
  EXPECT_THAT(CaptureError([] { Redacted(std::string("host=h\0password=x", 17)); }).Description(),
              ::testing::HasSubstr("holds a NUL character"));
}

// The office's roles, each account logged in for real: what one may not do is refused with
// the server's reason and changes nothing.
TEST(PgRoles, ClerksKeepDocumentsReadersReadAndOnlyDesignersChangeTheArchive) {
  KVT_REQUIRE_PG();
  const std::string where = kvt::testing::FreshPgDatabase();
  auto owner = PgEngine::Open(where);
  owner->PutField({.archive = "Fatture", .name = "Cliente"});
  owner->PutScript("Fatture", "-- v1");
  auto values = kvt::Dictionary::Create();
  values->Add("Cliente", "Acme");
  const auto first = owner->SaveDocument("Fatture", values);
  owner->SetUpRoles();
  owner->SetUpRoles();  // again: the same grants
  for (const char* login : {"anna", "bruno", "carla", "dario"}) {
    kvtsqlite::Pg(
        where, std::string("DROP ROLE IF EXISTS ") + login + "; CREATE ROLE " + login + " LOGIN");
  }
  owner->GrantRole("anna", "kvt_reader");
  owner->GrantRole("anna", "kvt_clerk");  // one role each: the reader's is taken away
  owner->GrantRole("bruno", "kvt_reader");
  owner->GrantRole("carla", "kvt_designer");
  EXPECT_EQ(CaptureError([&] { owner->GrantRole("anna", "superuser"); }).Number(), 5u);
  EXPECT_EQ(CaptureError([&] { owner->GrantRole("nessuno", "kvt_clerk"); }).Number(), 9u);
  auto as = [&](const char* login) { return PgEngine::Open(where + " user=" + login, false); };
  const std::uint32_t refused = kvt::kObjectErrorBase + kvtengine::kNoPermission;

  auto clerk = as("anna");
  EXPECT_EQ(clerk->AccountRights().documents, true);
  EXPECT_EQ(clerk->AccountRights().design, false);
  const auto second = clerk->SaveDocument("Fatture", values);
  values->LetItem("Cliente", kvt::Variant("Beta"));
  EXPECT_EQ(clerk->CorrectDocument(first, values, 1), 2);
  EXPECT_EQ(owner->History(first)[1].saved_by, "anna");  // the clerk, not the function's owner
  EXPECT_EQ(owner->CurrentVersion(second).saved_by, "anna");
  clerk->AddCode("Fatture", "Tipo", "FAT", "Fattura");
  EXPECT_EQ(clerk->DeleteDocument(second), 2);
  EXPECT_EQ(clerk->RestoreDocument(second, 1), 3);
  EXPECT_THAT(CaptureError([&] { clerk->PutScript("Fatture", "os.exit()"); }),
              kvt::testing::ErrorIs(refused, "permission denied for table scripts"));
  EXPECT_EQ(
      CaptureError([&] { clerk->PutField({.archive = "Fatture", .name = "Nuovo"}); }).Number(),
      refused);
  EXPECT_EQ(kvt::CStr(owner->GetScript("Fatture")), "-- v1");
  EXPECT_EQ(owner->GetFormFields("Fatture"), std::vector<std::string>{"Cliente"});

  auto reader = as("bruno");
  EXPECT_EQ(reader->AccountRights().documents, false);
  EXPECT_EQ(reader->AccountRights().codes, false);
  EXPECT_EQ(reader->DocumentCount("Fatture"), 2);
  EXPECT_EQ(reader->History(first).size(), 2u);
  EXPECT_EQ(CaptureError([&] { reader->SaveDocument("Fatture", values); }).Number(), refused);
  EXPECT_EQ(CaptureError([&] { reader->CorrectDocument(first, values, 2); }).Number(), refused);
  EXPECT_EQ(CaptureError([&] { reader->DeleteDocument(first, 2); }).Number(), refused);
  EXPECT_EQ(CaptureError([&] { reader->AddCode("Fatture", "Tipo", "NC", "Nota"); }).Number(),
            refused);
  EXPECT_EQ(owner->DocumentCount("Fatture"), 2);
  EXPECT_EQ(owner->CurrentVersion(first).version, 2);

  auto designer = as("carla");
  EXPECT_EQ(designer->AccountRights().design, true);
  designer->PutScript("Fatture", "-- v2");
  designer->PutField({.archive = "Fatture", .name = "Importo"});
  EXPECT_EQ(designer->CorrectDocument(first, values, 2), 3);
  // An account without a role cannot even connect.
  EXPECT_THAT(CaptureError([&] { as("dario"); }).Description(),
              ::testing::HasSubstr("permission denied for database"));
}

// Nobody goes around the history: before the roles are set up no account but the owner reaches
// the documents, and afterwards every write of a clerk or a designer goes through the server's
// functions, which set the id, the author and the time themselves and keep every version.
TEST(PgRoles, NoAccountWritesAroundTheHistory) {
  KVT_REQUIRE_PG();
  const std::string where = kvt::testing::FreshPgDatabase();
  auto owner = PgEngine::Open(where);
  owner->PutField({.archive = "Fatture", .name = "Cliente"});
  auto values = kvt::Dictionary::Create();
  values->Add("Cliente", "Acme");
  const std::string first = std::to_string(owner->SaveDocument("Fatture", values));
  for (const char* login : {"elena", "franco"}) {
    kvtsqlite::Pg(
        where, std::string("DROP ROLE IF EXISTS ") + login + "; CREATE ROLE " + login + " LOGIN");
  }
  auto sql_as = [&](const char* login, const std::string& sql) {
    return kvtsqlite::Pg(where + " user=" + login, sql);
  };
  const std::string change = "SELECT kvt_change_document(" + first +
                             ", 0, ARRAY['Cliente'], ARRAY['\"Beta\"'], ARRAY[NULL], false, ";
  const std::string save =
      "SELECT kvt_save_document('Fatture', ARRAY['Cliente'], ARRAY['\"X\"'], ARRAY[NULL])";
  const std::vector<std::string> writes = {
      "INSERT INTO documents (archive, saved_at) VALUES ('Fatture', '2000-01-01T00:00:00Z')",
      "INSERT INTO documents (id, archive, saved_at) VALUES (1000, 'Fatture', 'x')",
      "INSERT INTO document_values (document, position, field, value) VALUES (" + first +
          ", 9, 'Nota', '\"x\"')",
      "UPDATE documents SET saved_by = 'qualcuno'",
      "DELETE FROM document_versions",
      "INSERT INTO document_changes (document, version, position, field, present) VALUES (" +
          first + ", 1, 1, 'Cliente', false)",
      "SELECT setval(pg_get_serial_sequence('documents', 'id'), 1000)",
  };
  using ::testing::HasSubstr;
  // Before the roles are set up, right after the archive was made: nothing for a login.
  EXPECT_THAT(sql_as("elena", change + "'correct')"), HasSubstr("permission denied"));
  EXPECT_THAT(sql_as("elena", save), HasSubstr("permission denied"));
  for (const auto& sql : writes) EXPECT_THAT(sql_as("elena", sql), HasSubstr("denied")) << sql;

  owner->SetUpRoles();
  owner->GrantRole("elena", "kvt_clerk");
  owner->GrantRole("franco", "kvt_designer");
  auto clerk = PgEngine::Open(where + " user=elena", false);
  const std::uint32_t refused = kvt::kObjectErrorBase + kvtengine::kNoPermission;
  EXPECT_EQ(CaptureError([&] { clerk->SetUpRoles(); }).Number(), refused);  // not "ready"
  for (const char* login : {"elena", "franco"}) {
    for (const auto& sql : writes) {
      EXPECT_THAT(sql_as(login, sql), HasSubstr("permission denied")) << login << ": " << sql;
    }
    // Only the kinds of change there are; the time is not the caller's to give.
    EXPECT_THAT(sql_as(login, change + "E'correct\\n2020-01-01 forged')"),
                HasSubstr("not a kind of change"));
    EXPECT_THAT(sql_as(login, change + "'correct', '1999-01-01T00:00:00Z')"),
                HasSubstr("does not exist"));
  }
  EXPECT_EQ(owner->History(std::stoi(first)).size(), 1u);

  // A temporary table named like the history does not catch the replaced version.
  const std::string db = kvtsqlite::Pg(where, "SELECT current_database()");
  kvtsqlite::Pg(where, "GRANT TEMPORARY ON DATABASE " + db + " TO elena");
  auto session = PgDatabase::Open(where + " user=elena", false);
  session->Execute(
      "CREATE TEMP TABLE document_versions (document integer, version integer, archive text, "
      "saved_at text, saved_by text, change text); CREATE TEMP TABLE document_changes "
      "(document integer, version integer, position integer, field text, value jsonb, present "
      "boolean)");
  EXPECT_EQ(session->Query(change + "'correct')").Text(0, 0), "2");
  const auto history = owner->History(std::stoi(first));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(kvt::CStr(history[0].values[0].second), "Acme");
  EXPECT_EQ(history[1].saved_by, "elena");
  EXPECT_THAT(history[1].saved_at, ::testing::MatchesRegex("20[0-9-]{8}T[0-9:]{8}Z"));
  const auto id = clerk->SaveDocument("Fatture", values);
  EXPECT_EQ(owner->CurrentVersion(id).saved_by, "elena");
}

// A database of the version before, its roles set up then (clerks inserting documents, a change
// function taking its time from the caller): the upgrade takes both away and the clerk goes on
// through the new functions.
TEST(PgRoles, AnOlderDatabaseLosesTheWritesAroundTheHistoryWhenUpgraded) {
  KVT_REQUIRE_PG();
  const std::string where = kvt::testing::FreshPgDatabase();
  {
    auto owner = PgEngine::Open(where);
    owner->PutField({.archive = "Fatture", .name = "Cliente"});
    owner->SetUpRoles();
  }
  kvtsqlite::Pg(where, "DROP ROLE IF EXISTS ivo; CREATE ROLE ivo LOGIN; GRANT kvt_clerk TO ivo");
  kvtsqlite::Pg(
      where,
      "DROP FUNCTION kvt_save_document(text, text[], text[], text[]); CREATE FUNCTION "
      "kvt_change_document(p_id integer, p_base integer, p_fields text[], p_values text[], "
      "p_keys text[], p_delete boolean, p_change text, p_at text) RETURNS integer LANGUAGE sql "
      "SECURITY DEFINER AS 'SELECT 1'; GRANT EXECUTE ON FUNCTION kvt_change_document(integer, "
      "integer, text[], text[], text[], boolean, text, text) TO kvt_clerk; GRANT INSERT ON "
      "documents, document_values TO kvt_clerk; UPDATE kvt_meta SET value = '6' WHERE key = "
      "'version'");
  EXPECT_EQ(kvtsqlite::Pg(where + " user=ivo", "SELECT has_table_privilege('documents', 'INSERT')"),
            "t");
  PgEngine::Open(where, false);  // the owner opens it: upgraded
  EXPECT_EQ(kvtsqlite::Pg(where, "SELECT value FROM kvt_meta WHERE key = 'version'"),
            std::to_string(kvtengine::kSchemaVersion));
  EXPECT_THAT(kvtsqlite::Pg(where + " user=ivo",
                            "INSERT INTO documents (archive, saved_at) VALUES ('Fatture', 'x')"),
              ::testing::HasSubstr("permission denied"));
  EXPECT_EQ(kvtsqlite::Pg(where,
                          "SELECT count(*) FROM pg_proc WHERE proname = "
                          "'kvt_change_document'"),
            "1");
  auto clerk = PgEngine::Open(where + " user=ivo", false);
  EXPECT_TRUE(clerk->AccountRights().documents);
  auto values = kvt::Dictionary::Create();
  values->Add("Cliente", "Acme");
  const auto id = clerk->SaveDocument("Fatture", values);
  values->LetItem("Cliente", kvt::Variant("Beta"));
  EXPECT_EQ(clerk->CorrectDocument(id, values, 1), 2);
  EXPECT_EQ(clerk->History(id).back().saved_by, "ivo");
}

}  // namespace
}  // namespace kvtpg
