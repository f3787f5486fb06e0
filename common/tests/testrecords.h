#pragma once
// Small data classes declared the way the product's persisted classes are:
// members and defaults in the constructor, prototype registered at static
// initialisation. Shared by the record, table and row tests.

#include "hintent.h"

class CTestItem : public CHIntentInheritor
{
public:
    CTestItem()
    {
        setClassName("CTestItem");
        setString("Name", "");
        setLongLong("Size", 0);
        enableActiveRecord();
    }
    CTestItem(const CTestItem &other) = default;
    ~CTestItem() override = default;
    CHIntent *clone() const override { return new CTestItem(*this); }
    CHIntent *newInstance() const override { return new CTestItem(); }
};

// One member of every kind.
class CTestData : public CHIntentInheritor
{
public:
    CTestData()
    {
        setClassName("CTestData");
        setLongLong("PollingIntervalInMinutes", 60);
        setBool("Enabled", true);
        setDouble("Ratio", 0.5);
        setString("Mode", "auto");
        setStringList("Tags", QStringList());
        setIntList("Counts", IntList());
        setDoubleList("Weights", DoubleList());
        setBoolList("Flags", BoolList());
        CTestItem item;
        setHIntent("Item", &item, true);
        setHIntentList("Items", HIntentList(), true);
        enableActiveRecord();
    }
    CTestData(const CTestData &other) = default;
    ~CTestData() override = default;
    CHIntent *clone() const override { return new CTestData(*this); }
    CHIntent *newInstance() const override { return new CTestData(); }
};

// A registered class other than CTestItem, for mixed object lists.
class CTestOther : public CHIntentInheritor
{
public:
    CTestOther()
    {
        setClassName("CTestOther");
        setBool("Seen", false);
        enableActiveRecord();
    }
    CTestOther(const CTestOther &other) = default;
    ~CTestOther() override = default;
    CHIntent *clone() const override { return new CTestOther(*this); }
    CHIntent *newInstance() const override { return new CTestOther(); }
};

// Registered at static initialisation of every test that includes this header.
inline HSharedPtr g_testItemPrototype;
inline HSharedPtr g_testDataPrototype;
inline HSharedPtr g_testOtherPrototype;
inline const bool g_testItemRegistered =
    registerHIntentPrototype<CTestItem>(g_testItemPrototype, "CTestItem");
inline const bool g_testDataRegistered =
    registerHIntentPrototype<CTestData>(g_testDataPrototype, "CTestData");
inline const bool g_testOtherRegistered =
    registerHIntentPrototype<CTestOther>(g_testOtherPrototype, "CTestOther");
