/*
 * Checks how Sqlite3Statement, and the statement list and transaction classes beside it, write C++
 * values to SQLite, read them back and report what goes wrong. StoredFormsTest sends a value
 * through store(), inspects the stored text and type through the scratch database, and reads it
 * again through readBack(). StatementFailuresTest covers bindings, steps, preparation, lists,
 * transactions and moves. Refused steps return false and log, while refused SQL text and
 * unreadable columns throw, so the tests look at return values, captured logs and exception
 * messages.
 */
#include "ScratchDatabase.h"
#include "sqlite3/statement/Sqlite3Statement.h"
#include "sqlite3/statement/Sqlite3StatementList.h"
#include "sqlite3/statement/TransactionStatements.h"

#include <definitions/stage/Location.h>
#include <foundation/DateTime.h>
#include <properties/NumericProperty.h>
#include <record_store/SqliteError.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace zv::storage::statement {
namespace {

using test::ScratchDatabase;
using zv::test::LogCapture;

// Logged each time a statement with a failed binding is asked to step. The tests count these lines
// to tell a refused step from one that SQLite itself rejected.
constexpr const char* NOT_BOUND = "Not all parameters were successfully bound. Or did you forget to reset?";

Location sampleLocation()
{
    return Location(WellAddress(2, 5, "C6"), Position(Distance(1.5e-3), Distance(-2e-4), Distance(0.0)), 7, "location",
                    "Location");
}

class StoredFormsTest : public ::testing::Test
{
protected:
    // The value column has no declared type, so SQLite applies no conversion and keeps the type
    // that was bound. That is what makes the typeof() checks meaningful.
    ScratchDatabase m_file{"CREATE TABLE scratch (id INTEGER PRIMARY KEY, value);"};

    /// Inserts one value through the statement layer and returns its row id.
    template <class T>
    std::int64_t store(const T& value)
    {
        Sqlite3Statement insert(m_file.db(), "INSERT INTO scratch (value) VALUES (?1);", StatementKind::Persistent);
        insert.reset();
        insert.bind(1, value);
        EXPECT_TRUE(insert.execute());
        return insert.lastInsertRowId();
    }

    std::string stored(std::int64_t id) const
    {
        return m_file.scalar("SELECT value FROM scratch WHERE id = " + std::to_string(id) + ";");
    }
    std::string storedType(std::int64_t id) const
    {
        return m_file.scalar("SELECT typeof(value) FROM scratch WHERE id = " + std::to_string(id) + ";");
    }

    /// Reads the value back through the statement layer with read(statement).
    template <class Reader>
    auto readBack(std::int64_t id, Reader&& read)
    {
        Sqlite3Statement select(m_file.db(), "SELECT value FROM scratch WHERE id = ?1;", StatementKind::SingleUse);
        select.bind(1, id);
        // The result is returned by value, since the statement ends with this function. A reader
        // that gets a pointer into the row must copy what it points to before it returns.
        return select.stepUnique([&](Sqlite3Statement& row) { return read(row); });
    }
};

TEST_F(StoredFormsTest, DateKeepsTheWallClockSecondsAndReadsBackAsUtc)
{
    // The zone is two hours ahead of UTC, so 13:02:01 local is 11:02:01 UTC. Storing keeps the 13
    // and reading labels it UTC, so the value read back is an instant two hours later than the one
    // stored.
    const boost::local_time::time_zone_ptr plusTwo(new boost::local_time::posix_time_zone("CEST+02"));
    const boost::local_time::local_date_time date(boost::gregorian::date(2023, 5, 4),
                                                  boost::posix_time::time_duration(13, 2, 1)
                                                      + boost::posix_time::milliseconds(250),
                                                  plusTwo, boost::local_time::local_date_time::NOT_DATE_TIME_ON_ERROR);
    // Makes sure the input really carries a fraction, so that its absence below is the work of the
    // storing side.
    ASSERT_EQ(dateTimeToIsoString(date).substr(0, 23), "2023-05-04T13:02:01.250");

    const auto id = store(date);
    EXPECT_EQ(stored(id), "2023-05-04 13:02:01");
    // Ten characters of date, a space and eight of time make 19, which leaves no room for a
    // fraction or a zone suffix.
    EXPECT_EQ(m_file.shell("SELECT length(value) FROM scratch;"), "19\n");

    const auto back = readBack(id, [](Sqlite3Statement& row) { return row.columnDateTime(0); });
    EXPECT_EQ(back.local_time(),
              boost::posix_time::ptime(boost::gregorian::date(2023, 5, 4), boost::posix_time::time_duration(13, 2, 1)));
    EXPECT_EQ(back.utc_time(), back.local_time());
    ASSERT_TRUE(back.zone());
    EXPECT_EQ(back.zone()->std_zone_abbrev(), "UTC");
}

TEST_F(StoredFormsTest, UuidIsStoredAsThirtySixLowerCaseCharacters)
{
    const std::string canonical = "0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6b";
    // Upper case, braces and missing hyphens are differences of input only: all three parse to the
    // same uuid and must give the same stored text.
    for (const std::string& given :
         {std::string("0F8E2C1A-7B3D-4E5F-9A6B-1C2D3E4F5A6B"), std::string("{0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6b}"),
          std::string("0F8E2C1A7B3D4E5F9A6B1C2D3E4F5A6B")}) {
        SCOPED_TRACE(given);
        const auto uuid = boost::uuids::string_generator()(given);
        const auto id = store(uuid);
        EXPECT_EQ(stored(id), canonical);
        EXPECT_EQ(readBack(id, [](Sqlite3Statement& row) { return row.columnUuid(0); }), uuid);
    }
}

TEST_F(StoredFormsTest, UuidColumnAcceptsEveryTextFormAndRefusesOthers)
{
    // Stored as a plain string, the text keeps its braces and upper case, so here the column
    // reader has to do the parsing that the uuid binding made unnecessary above.
    const auto upper = store(std::string("{0F8E2C1A-7B3D-4E5F-9A6B-1C2D3E4F5A6B}"));
    EXPECT_EQ(readBack(upper, [](Sqlite3Statement& row) { return row.columnUuid(0); }),
              boost::uuids::string_generator()("0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6b"));
    const auto garbage = store(std::string("not a uuid"));
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>(
                  [&] { readBack(garbage, [](Sqlite3Statement& row) { return row.columnUuid(0); }); }),
              "invalid uuid string");
}

TEST_F(StoredFormsTest, NanAndEmptyOptionalsAreNull)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto nanId = store(nan);
    EXPECT_EQ(storedType(nanId), "null");
    // SQLite converts a NULL to 0.0 when asked for a double, so the NaN has to come from the
    // statement layer. isnan is needed because a NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(readBack(nanId, [](Sqlite3Statement& row) { return row.columnDouble(0); })));
    EXPECT_TRUE(readBack(nanId, [](Sqlite3Statement& row) { return row.isNull(0); }));

    const auto realId = store(2.5);
    EXPECT_EQ(storedType(realId), "real");
    EXPECT_EQ(readBack(realId, [](Sqlite3Statement& row) { return row.columnDouble(0); }), 2.5);

    const auto emptyId = store(std::optional<ResultId>());
    EXPECT_EQ(storedType(emptyId), "null");
    // The same optional type with a value inside is bound as that value, so the column holds the
    // integer 42 and not a wrapped form.
    const auto presentId = store(std::optional<ResultId>(ResultId(42)));
    EXPECT_EQ(storedType(presentId), "integer");
    EXPECT_EQ(stored(presentId), "42");
    EXPECT_EQ(stored(store(std::optional<std::string>("kept"))), "kept");
}

TEST_F(StoredFormsTest, BooleansAndIntegersAreIntegers)
{
    const auto yes = store(true);
    const auto no = store(false);
    EXPECT_EQ(stored(yes), "1");
    EXPECT_EQ(stored(no), "0");
    EXPECT_EQ(storedType(yes), "integer");
    EXPECT_TRUE(readBack(yes, [](Sqlite3Statement& row) { return row.columnBool(0); }));
    EXPECT_FALSE(readBack(no, [](Sqlite3Statement& row) { return row.columnBool(0); }));

    // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would turn
    // the final 3 into a 2.
    const auto big = store(std::int64_t{-9007199254740993});
    EXPECT_EQ(readBack(big, [](Sqlite3Statement& row) { return row.columnInt64(0); }), -9007199254740993);
    EXPECT_EQ(stored(store(MaskId(17))), "17");
    EXPECT_EQ(stored(store(7)), "7");
}

TEST_F(StoredFormsTest, TextIsCutAtTheFirstNul)
{
    // The explicit length of 5 puts the NUL and the "cd" into the string. Without it the
    // constructor would stop at the NUL itself and the test would prove nothing.
    const auto id = store(std::string("ab\0cd", 5));
    EXPECT_EQ(stored(id), "ab");
    EXPECT_EQ(readBack(id, [](Sqlite3Statement& row) { return row.columnText(0); }), "ab");
    // A literal reaches bind as a character array. The check shows that it is stored as text and
    // not through the conversion from pointer to bool.
    EXPECT_EQ(stored(store("literal")), "literal");
    EXPECT_EQ(readBack(store(std::string()), [](Sqlite3Statement& row) { return row.columnText(0); }), "");
}

TEST_F(StoredFormsTest, BlobsKeepEveryByte)
{
    // The bytes start with a NUL and end with 0xFF, so treating them as text would cut them to
    // nothing or meet invalid UTF-8. The length 4 is given for the same reason.
    const std::string bytes("\0\1\2\xff", 4);
    Sqlite3Statement insert(m_file.db(), "INSERT INTO scratch (value) VALUES (?1);", StatementKind::Persistent);
    insert.bindBlob(1, bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(insert.execute());
    const auto id = insert.lastInsertRowId();
    EXPECT_EQ(m_file.scalar("SELECT hex(value) FROM scratch WHERE id = " + std::to_string(id) + ";"), "000102FF");
    // The pointer from columnBlob refers to the current row, so the bytes are copied into a string
    // before the statement is gone.
    const auto back = readBack(id, [](Sqlite3Statement& row) {
        const auto [data, size] = row.columnBlob(0);
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    });
    EXPECT_EQ(back, bytes);
}

TEST_F(StoredFormsTest, GroupPropertyRoundTripsAsItsJson)
{
    const Location location = sampleLocation();
    // The cast makes store() deduce GroupProperty, so the value is bound through its base type
    // rather than as a Location.
    const auto id = store(static_cast<const GroupProperty&>(location));
    EXPECT_EQ(stored(id), propertyToByteArray(location).toStdString());

    const auto group = readBack(id, [](Sqlite3Statement& row) { return row.columnGroupProperty(0); });
    ASSERT_TRUE(group);
    const Location back(*group);
    EXPECT_EQ(back.str(), location.str());
    EXPECT_EQ(back.numberWithinWell().value(), 7);
    // column<Location> goes straight to the record type and must agree with the two-step way
    // through the group above.
    const auto record = readBack(id, [](Sqlite3Statement& row) { return row.column<Location>(0); });
    EXPECT_EQ(record.str(), location.str());
}

TEST_F(StoredFormsTest, JsonThatIsNoGroupIsRefused)
{
    // A numeric property serializes to valid JSON, so it gets past the parser and fails only at
    // the cast to a group. The second text below already fails in the parser.
    const NumericProperty<int> number(3, "count", "Count");
    const auto id = store(propertyToByteArray(number).toStdString());
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] { readBack(id, [](Sqlite3Statement& row) { return row.columnGroupProperty(0); }); },
        "Wrong cast to group property");
    const auto notJson = store(std::string("{not json"));
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>(
                  [&] { readBack(notJson, [](Sqlite3Statement& row) { return row.columnGroupProperty(0); }); }),
              "Invalid JSON");
}

TEST_F(StoredFormsTest, MalformedOrMissingDatesAreRefused)
{
    // A date without a time, free text and an empty string. Only the fact of an exception is
    // checked, not its type or message.
    for (const std::string& text : {std::string("2023-05-04"), std::string("yesterday at noon"), std::string()}) {
        SCOPED_TRACE(text);
        const auto id = store(text);
        EXPECT_ANY_THROW(readBack(id, [](Sqlite3Statement& row) { return row.columnDateTime(0); }));
    }
    // Reading accepts a fraction although storing a date drops it: the .5 becomes 500
    // milliseconds.
    const auto fraction = store(std::string("2021-01-02 03:04:05.5"));
    const auto back = readBack(fraction, [](Sqlite3Statement& row) { return row.columnDateTime(0); });
    EXPECT_EQ(back.local_time().time_of_day(),
              boost::posix_time::time_duration(3, 4, 5) + boost::posix_time::milliseconds(500));
}

class StatementFailuresTest : public ::testing::Test
{
protected:
    // Two rows with known ids are the starting point, so later counts such as 2 or 3 tell whether
    // an insert took effect.
    ScratchDatabase m_file{"CREATE TABLE t (id INTEGER PRIMARY KEY, value TEXT);"
                           "INSERT INTO t VALUES (1, 'one'), (2, 'two');"};
};

TEST_F(StatementFailuresTest, FailedBindingRefusesEveryLaterStepAlsoAfterReset)
{
    Sqlite3Statement insert(m_file.db(), "INSERT INTO t (value) VALUES (?1);", StatementKind::Persistent);
    LogCapture log;
    // The statement has a single parameter, so index 99 is out of range. The 25 in the log is
    // SQLite's own SQLITE_RANGE.
    insert.bind(99, std::int64_t{5});
    EXPECT_EQ(log.matching("Sqlite3Statement:").size(), 1u);
    EXPECT_TRUE(log.contains("Could not bind argument 99 to 5: 25", spdlog::level::err));

    // Later bindings never reach SQLite, so nothing more is logged for them.
    insert.bind(1, std::string("later"));
    insert.bindNull(1);
    EXPECT_EQ(log.lines().size(), 1u);

    // The failed binding marks the statement itself, and reset() does not lift the mark. Two calls
    // to execute and one to nextRow therefore give the three log lines counted below, and no row
    // is inserted.
    EXPECT_FALSE(insert.execute());
    insert.reset();
    EXPECT_FALSE(insert.execute());
    EXPECT_FALSE(insert.nextRow());
    EXPECT_EQ(log.matching(NOT_BOUND).size(), 3u);
    EXPECT_TRUE(log.contains(NOT_BOUND, spdlog::level::err));
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM t;"), "2");
}

TEST_F(StatementFailuresTest, BindingFailuresNameTheirValue)
{
    // Parameters count from 1, so both 4 and 0 are out of range for a statement with one
    // parameter. Each case expects the value as the log prints it; a NaN is reported as NULL
    // because that is what it is bound as.
    const struct
    {
        std::function<void(Sqlite3Statement&)> bind;
        std::string line;
    } cases[] = {
        {[](Sqlite3Statement& s) { s.bind(4, std::string("text")); }, "Could not bind argument 4 to text: 25"},
        {[](Sqlite3Statement& s) { s.bind(4, true); }, "Could not bind argument 4 to true: 25"},
        {[](Sqlite3Statement& s) { s.bind(4, 2.5); }, "Could not bind argument 4 to 2.5: 25"},
        {[](Sqlite3Statement& s) { s.bindNull(4); }, "Could not bind argument 4 to NULL: 25"},
        {[](Sqlite3Statement& s) { s.bind(4, std::numeric_limits<double>::quiet_NaN()); },
         "Could not bind argument 4 to NULL: 25"},
        {[](Sqlite3Statement& s) { s.bind(0, ResultId(3)); }, "Could not bind argument 0 to 3: 25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case needs a statement of its own, since a failed binding would keep the next one
        // from reaching SQLite.
        Sqlite3Statement insert(m_file.db(), "INSERT INTO t (value) VALUES (?1);", StatementKind::Persistent);
        LogCapture log;
        c.bind(insert);
        EXPECT_TRUE(log.contains(c.line, spdlog::level::err));
        EXPECT_FALSE(insert.execute());
    }
}

TEST_F(StatementFailuresTest, ExecuteOnAQueryWithARowFailsWithCode100)
{
    Sqlite3Statement select(m_file.db(), "SELECT value FROM t;", StatementKind::Persistent);
    LogCapture log;
    // execute() is for statements that finish without giving a row. The first step here returns
    // SQLITE_ROW, which is 100, and that counts as a failure.
    EXPECT_FALSE(select.execute());
    EXPECT_TRUE(log.contains("Failed to execute statement (100): another row available", spdlog::level::err));
}

TEST_F(StatementFailuresTest, ExhaustedQueryEndsWithoutALog)
{
    Sqlite3Statement select(m_file.db(), "SELECT value FROM t ORDER BY id;", StatementKind::Persistent);
    LogCapture log;
    ASSERT_TRUE(select.nextRow());
    EXPECT_EQ(select.columnText(0), "one");
    ASSERT_TRUE(select.nextRow());
    EXPECT_EQ(select.columnText(0), "two");
    // The end of the rows also returns false, but unlike a failure it logs nothing. A caller that
    // must tell them apart cannot do so by the return value alone.
    EXPECT_FALSE(select.nextRow());
    EXPECT_TRUE(log.lines().empty());
    // A reset runs the query again from its first row.
    select.reset();
    ASSERT_TRUE(select.nextRow());
    EXPECT_EQ(select.columnText(0), "one");
}

TEST_F(StatementFailuresTest, StepUniqueNeedsExactlyOneRow)
{
    Sqlite3Statement byId(m_file.db(), "SELECT value FROM t WHERE id = ?1;", StatementKind::Persistent);
    const auto read = [](Sqlite3Statement& row) { return row.columnText(0); };
    byId.bind(1, std::int64_t{2});
    EXPECT_EQ(byId.stepUnique(read), "two");

    LogCapture log;
    // SQLite refuses to bind to a statement that has been stepped and not reset, so reset() has to
    // come before the new id.
    byId.reset();
    byId.bind(1, std::int64_t{3});
    // No row and more than one row raise the same exception. Only the second case leaves a log
    // line, with the code 100 of an extra row.
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>([&] { byId.stepUnique(read); }), "Step unique failed");
    EXPECT_TRUE(log.lines().empty());

    Sqlite3Statement all(m_file.db(), "SELECT value FROM t;", StatementKind::Persistent);
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>([&] { all.stepUnique(read); }), "Step unique failed");
    EXPECT_TRUE(log.contains("Failed to execute statement (100)", spdlog::level::err));
}

TEST_F(StatementFailuresTest, PersistentPreparesTheFirstStatementAndScriptRunsAll)
{
    const std::string two = "INSERT INTO t (value) VALUES ('a'); INSERT INTO t (value) VALUES ('b');";
    Sqlite3Statement first(m_file.db(), two, StatementKind::Persistent);
    // SQLite compiles a text up to the end of its first statement, so the insert of 'b' is not
    // part of this statement and only 'a' is added.
    ASSERT_TRUE(first.execute());
    EXPECT_EQ(m_file.scalar("SELECT group_concat(value, ',') FROM t;"), "one,two,a");

    // A script runs in the constructor, with no execute() call. It adds 'a' and 'b' to the 'a'
    // already there, which makes five rows.
    Sqlite3Statement script(m_file.db(), two, StatementKind::Script);
    EXPECT_EQ(m_file.scalar("SELECT group_concat(value, ',') FROM t;"), "one,two,a,a,b");
    // A script keeps no statement: stepping it does nothing and fails quietly.
    EXPECT_EQ(m_file.shell("SELECT count(*) FROM t;"), "5\n");
}

TEST_F(StatementFailuresTest, RefusedStatementsKeepSqlitesMessageAsTheirCause)
{
    // One refused text with the way it is run and the reason SQLite gives. The cases cover both
    // preparing and running as a script, since each must fill in the cause.
    struct Case
    {
        std::string sql;
        StatementKind kind;
        std::string cause;
    };
    for (const Case& c : {Case{"SELEKT value FROM t;", StatementKind::Persistent, "near \"SELEKT\": syntax error"},
                          Case{"SELECT absent FROM t;", StatementKind::SingleUse, "no such column: absent"},
                          Case{"INSERT INTO missing VALUES (1);", StatementKind::Script, "no such table: missing"}}) {
        SCOPED_TRACE(c.sql);
        try {
            Sqlite3Statement(m_file.db(), c.sql, c.kind);
            ADD_FAILURE() << "no exception";
        } catch (const SqliteError& e) {
            // what() carries the whole SQL text and cause() SQLite's message, so a handler that
            // prints only what() does not show the reason.
            EXPECT_EQ(std::string(e.what()), c.sql);
            EXPECT_EQ(e.cause(), c.cause);
        }
    }
}

TEST_F(StatementFailuresTest, EmptyAndUncompilableTextsAreRefused)
{
    for (const StatementKind kind : {StatementKind::Persistent, StatementKind::SingleUse, StatementKind::Script}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The empty text is refused for every kind with the same message, which comes from the
        // statement layer and not from SQLite.
        zv::test::expectLoggedThrow<RuntimeError>([&] { Sqlite3Statement(m_file.db(), "", kind); },
                                                  "Empty sqlite statement");
    }

    const std::string broken = "SELEKT value FROM t;";
    LogCapture log;
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>(
                  [&] { Sqlite3Statement(m_file.db(), broken, StatementKind::Persistent); }),
              broken);
    EXPECT_TRUE(log.contains("Failed to prepare SELEKT value FROM t;: near \"SELEKT\": syntax error (error code 1)",
                             spdlog::level::err));

    // The first insert is valid and the second names a missing table. The exception still carries
    // the complete script, so it does not tell which part failed; the log adds the table name.
    const std::string failingScript = "INSERT INTO t (value) VALUES ('x'); INSERT INTO missing VALUES (1);";
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>(
                  [&] { Sqlite3Statement(m_file.db(), failingScript, StatementKind::Script); }),
              failingScript);
    EXPECT_TRUE(
        log.contains("Failed to execute script " + failingScript + ": no such table: missing", spdlog::level::err));
}

TEST_F(StatementFailuresTest, ExecuteAllStopsAtTheFirstFailure)
{
    Sqlite3StatementList list(m_file.db());
    list.add("INSERT INTO t (id, value) VALUES (?1, 'first');", StatementKind::Persistent);
    list.add("INSERT INTO t (id, value) VALUES (1, 'duplicate');", StatementKind::Persistent);
    // This insert would succeed on its own, so the missing id 30 shows that the list stopped at
    // the duplicate before it.
    list.add("INSERT INTO t (id, value) VALUES (30, 'third');", StatementKind::Persistent);
    list.resetAll();
    // The first index selects the statement in the list and counts from 0; the second selects the
    // parameter and counts from 1.
    list.bind(0, 1, std::int64_t{10});
    LogCapture log;
    EXPECT_FALSE(list.executeAll());
    // A failed insert leaves SQLite's last row id alone, so it still names the row from the first
    // statement.
    EXPECT_EQ(list.lastInsertRowId(), 10);
    EXPECT_EQ(m_file.scalar("SELECT group_concat(id, ',') FROM t;"), "1,2,10");
    EXPECT_TRUE(log.contains("Failed to execute statement (19): UNIQUE constraint failed: t.id", spdlog::level::err));

    Sqlite3StatementList blobs(m_file.db());
    blobs.add("INSERT INTO t (id, value) VALUES (?1, ?2);", StatementKind::Persistent);
    const std::string bytes = "xyz";
    blobs.bind(0, 1, std::int64_t{40});
    // The column is declared TEXT, but SQLite does not convert blobs to text on the way in, so
    // typeof() still says blob and the bytes x, y, z read as 78797A.
    blobs.bindBlob(0, 2, bytes.data(), 3);
    EXPECT_TRUE(blobs.executeAll());
    // The statement has run to its end and must be reset before it takes new values. Both
    // parameters are then bound again, the second one to NULL.
    blobs.resetAll();
    blobs.bind(0, 1, std::int64_t{41});
    blobs.bindNull(0, 2);
    EXPECT_TRUE(blobs.executeAll());
    EXPECT_EQ(m_file.scalar("SELECT typeof(value) || hex(value) FROM t WHERE id = 40;"), "blob78797A");
    EXPECT_EQ(m_file.scalar("SELECT typeof(value) FROM t WHERE id = 41;"), "null");
}

TEST_F(StatementFailuresTest, TransactionStatementsBeginCommitAndRollBack)
{
    TransactionStatements transaction(m_file.db());
    ASSERT_TRUE(transaction.begin());
    Sqlite3Statement insert(m_file.db(), "INSERT INTO t (value) VALUES ('rolled back');", StatementKind::Persistent);
    ASSERT_TRUE(insert.execute());
    ASSERT_TRUE(transaction.rollback());
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM t;"), "2");

    ASSERT_TRUE(transaction.begin());
    // The statement already ran inside the transaction that was rolled back. A reset makes it
    // ready again, and this time its row stays because the commit follows.
    insert.reset();
    ASSERT_TRUE(insert.execute());
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM t;"), "3");

    LogCapture log;
    // The commit statement is reused with no transaction open. SQLite's refusal comes back as
    // false with a log line, not as an exception.
    EXPECT_FALSE(transaction.commit());
    EXPECT_TRUE(log.contains("Failed to execute statement (1): cannot commit - no transaction is active"));
}

TEST_F(StatementFailuresTest, MovedStatementKeepsItsHandle)
{
    Sqlite3Statement original(m_file.db(), "SELECT value FROM t WHERE id = ?1;", StatementKind::Persistent);
    // Bound before the move, so the row found afterwards shows that the binding travels with the
    // handle.
    original.bind(1, std::int64_t{1});
    Sqlite3Statement moved(std::move(original));
    ASSERT_TRUE(moved.nextRow());
    EXPECT_EQ(moved.columnText(0), "one");
    EXPECT_EQ(moved.expandedSql(), "SELECT value FROM t WHERE id = 1;");

    Sqlite3Statement target(m_file.db(), "SELECT 1;", StatementKind::SingleUse);
    // The target gives up its own SELECT 1 for the moved statement. After the reset it yields
    // "one" and not "1", so both the query and the bound id have arrived.
    target = std::move(moved);
    target.reset();
    ASSERT_TRUE(target.nextRow());
    EXPECT_EQ(target.columnText(0), "one");
}

} // namespace
} // namespace zv::storage::statement
