/*
 * Runs the SQLite wrapper against real database files below a temporary root. initDB hands out an
 * opaque handle that write_data, get_data and get_file_count share until closeDB; failures come
 * back as negative values. The first test checks results and errors on one thread, the second has
 * four threads use one handle at once.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

#include "kz_common.h"
#include "kz_test.h"

namespace {

TEST(Db, TableLayoutCountAndErrors)
{
    kztest::TempRoot root;
    // SQLite creates a missing file but not a missing directory, so the folder comes first.
    root.mkdirs("/mnt/sd");
    void *db = nullptr;
    EXPECT_LT(initDB("/mnt/sd/none.db", &db, 0), 0); // not created without flag 1
    EXPECT_EQ(db, nullptr);
    ASSERT_EQ(initDB("/mnt/sd/file.db", &db, 1), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(root.exists("/mnt/sd/file.db"));

    EXPECT_EQ(write_data("create table t(id integer primary key, name text, size integer)", db), 0);
    EXPECT_EQ(write_data("insert into t(name, size) values('a.mp4', 10), ('b.mp4', NULL), ('c.jpg', 30)", db), 0);
    EXPECT_LT(write_data("insert into nowhere values(1)", db), 0);
    EXPECT_LT(write_data("this is not sql", db), 0);

    int rows = -1, cols = -1;
    char **table = nullptr;
    ASSERT_EQ(get_data("select name, size from t order by id", db, &rows, &cols, &table), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(cols, 2);
    // The table is one flat array with the column names as row 0, which the row count leaves out:
    // 3 rows of 2 columns are 8 pointers, and row r, column c is at r * cols + c.
    EXPECT_STREQ(table[0], "name");
    EXPECT_STREQ(table[1], "size");
    EXPECT_STREQ(table[1 * cols + 0], "a.mp4");
    EXPECT_STREQ(table[1 * cols + 1], "10");
    EXPECT_EQ(table[2 * cols + 1], nullptr); // NULL value
    EXPECT_STREQ(table[3 * cols + 0], "c.jpg");
    sqlite3_free_table(table);

    EXPECT_LT(get_data("select * from nowhere", db, &rows, &cols, &table), 0);
    // A failed query resets the pointer, so the table freed above is not left dangling in it.
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(get_file_count("select count(*) from t", db), 3);
    EXPECT_EQ(get_file_count("select count(*) from t where name like '%.mp4'", db), 2);
    EXPECT_LT(get_file_count("select count(*) from nowhere", db), 0);
    EXPECT_EQ(closeDB(db), 0);

    // a path already under the root is not prefixed twice
    ASSERT_EQ(initDB(root.path("/mnt/sd/file.db").c_str(), &db, 1), 0);
    EXPECT_EQ(get_file_count("select count(*) from t", db), 3);
    closeDB(db);
}

TEST(Db, ConcurrentWritersOnOneHandle)
{
    kztest::TempRoot root;
    root.mkdirs("/mnt/sd");
    void *db = nullptr;
    ASSERT_EQ(initDB("/mnt/sd/file.db", &db, 1), 0);
    // Each insert commits on its own; without this, 400 commits would wait for the disk.
    ASSERT_EQ(write_data("pragma synchronous=off", db), 0);
    ASSERT_EQ(write_data("create table t(th integer, n integer)", db), 0);
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                std::string sql = "insert into t values(" + std::to_string(t) + "," + std::to_string(i) + ")";
                if (write_data(sql.c_str(), db) != 0)
                    ++failures;
                // Mixes ten counting reads per thread (i = 0, 10 ... 90) into the writes.
                if (i % 10 == 0 && get_file_count("select count(*) from t", db) < 0)
                    ++failures;
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(get_file_count("select count(*) from t", db), 400);
    EXPECT_EQ(get_file_count("select count(distinct th) from t", db), 4);
    closeDB(db);
}

} // namespace
