// kz_pcal6416a against the board's I2C adapter and the expander's register
// file: each GPIO operation's register writes, the "reg" attribute, two
// threads changing lines of one port, and every failed probe step undone.
#include "kz_board_regs.h"
#include "kz_osal_user.h"
#include "kz_pcal6416a.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the driver's probe, GPIO operations and "reg" attribute against a simulated board and
// compares register contents, the recorded I2C writes and the log. SetUp gives each test a reset
// board and a cleared client; the test then calls probe(), which fills chip, before it uses chip.
// set() and reg() reach the register file directly, past the driver, so a test can prepare a state
// and check the driver's effect independently. TearDown removes the driver again, so that no chip
// or attribute is left for the next test.
class Pcal : public ::testing::Test {
protected:
    void SetUp() override
    {
        kz_osal_user_board_reset();
        kz_osal_user_log_clear();
        kz_osal_user_inject_clear();
        // Clearing the client also drops the driver data an earlier probe may have stored in it.
        memset(&client, 0, sizeof client);
        client.addr = KZ_BOARD_PCAL_ADDR;
        strcpy(client.name, PCAL6416A_COMPATIBLE);
        client.adapter = kz_osal_user_i2c_adapter(1);
        client.dev.init_name = "0-0020";
    }
    void TearDown() override
    {
        pcal6416a_i2c_remove(&client);
        kz_osal_user_inject_clear();
    }
    // Probes the client and fetches the registered chip. The writes recorded during the probe are
    // dropped, so later comparisons see just what the operation under test wrote.
    void probe()
    {
        ASSERT_EQ(pcal6416a_i2c_probe(&client, nullptr), 0) << kz_osal_user_log();
        chip = kz_osal_user_gpiochip();
        ASSERT_NE(chip, nullptr);
        kz_osal_user_i2c_writes_clear();
    }
    // Expander registers lie four bytes apart in the board's register file: register 0x06 is at
    // the base plus 0x18.
    static void set(unsigned reg, unsigned v) { ASSERT_EQ(kz_osal_user_reg_write(KZ_BOARD_PCAL_BASE + 4 * reg, v), 0); }
    static unsigned reg(unsigned r)
    {
        uint32_t v = 0;
        EXPECT_EQ(kz_osal_user_reg_read(KZ_BOARD_PCAL_BASE + 4 * r, &v), 0);
        return v;
    }
    static bool log_has(const char *t) { return std::string(kz_osal_user_log()).find(t) != std::string::npos; }
    static std::string attr()
    {
        char buf[512];
        size_t len = 0;
        if (kz_osal_user_attr_read("0-0020", "reg", buf, sizeof buf, &len) != 0)
            return "<none>";
        return std::string(buf, len);
    }

    struct i2c_client client;
    struct gpio_chip *chip = nullptr;
};

TEST_F(Pcal, EachOperationWritesItsPortPairAndKeepsTheOtherByte)
{
    probe();
    struct Case {
        const char *what;
        unsigned out0, out1, cfg0, cfg1;
        int op; // 0 set, 1 direction input, 2 direction output
        unsigned line;
        int value;
        const char *writes;
    } cases[] = {
        {"line 9 high", 0x5A, 0x00, 0x00, 0x00, 0, 9, 1, "w02=5a w03=02"},
        {"line 3 low", 0xFF, 0x81, 0x00, 0x00, 0, 3, 0, "w02=f7 w03=81"},
        {"line 15 low", 0x12, 0xFF, 0x00, 0x00, 0, 15, 0, "w02=12 w03=7f"},
        {"line 12 an input", 0x00, 0x00, 0x00, 0x21, 1, 12, 0, "w06=00 w07=31"},
        {"line 0 an output, high", 0x00, 0x34, 0xFF, 0xFF, 2, 0, 1, "w02=01 w03=34 w06=fe w07=ff"},
        {"line 10 an output, low", 0xFF, 0xFF, 0x0F, 0xFF, 2, 10, 0, "w02=ff w03=fb w06=0f w07=fb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(0x02, c.out0);
        set(0x03, c.out1);
        set(0x06, c.cfg0);
        set(0x07, c.cfg1);
        kz_osal_user_i2c_writes_clear();
        if (c.op == 0)
            chip->set(chip, c.line, c.value);
        else if (c.op == 1)
            EXPECT_EQ(chip->direction_input(chip, c.line), 0);
        else
            EXPECT_EQ(chip->direction_output(chip, c.line, c.value), 0);
        EXPECT_STREQ(kz_osal_user_i2c_writes(), c.writes);
        int was_input = int(((c.line < 8 ? c.cfg0 : c.cfg1) >> (c.line % 8)) & 1u);
        EXPECT_EQ(chip->get_direction(chip, c.line), c.op == 1 ? 1 : c.op == 2 ? 0 : was_input);
        // The case that makes an input has no level of its own to compare.
        if (c.op != 1) {
            EXPECT_EQ(chip->get(chip, c.line), c.value);
        }
    }
}

TEST_F(Pcal, LevelsComeFromTheInputPortForInputsAndTheOutputPortForOutputs)
{
    probe();
    set(0x06, 0xF0); // lines 4-7 inputs, 0-3 outputs
    set(0x07, 0x00);
    set(0x02, 0x05); // outputs 0 and 2 high
    ASSERT_EQ(kz_osal_user_set_input(KZ_BOARD_IN_PCAL_INPUT, 0, 0x0050), 0); // inputs 4 and 6 high
    ASSERT_EQ(kz_osal_user_set_input(KZ_BOARD_IN_PCAL_INPUT, 1, 0x0001), 0); // line 0 held low
    const int want[8] = {1, 0, 1, 0, 1, 0, 1, 0};
    for (unsigned line = 0; line < 8; line++)
        EXPECT_EQ(chip->get(chip, line), want[line]) << "line " << line;
    EXPECT_EQ(reg(0x00) & 1u, 0u); // what the pin shows, not what line 0 reads
    // The lines offer no interrupt: -22 is -EINVAL.
    EXPECT_EQ(chip->to_irq(chip, 3), -22);

    // A transfer that fails reads as 0 and is logged.
    client.addr = 0x21;
    EXPECT_EQ(chip->get(chip, 2), 0);
    EXPECT_TRUE(log_has("msg i2c_read_byte i2c read error: -6"));
    chip->set(chip, 2, 0);
    EXPECT_TRUE(log_has("msg i2c_write_byte i2c write error: -6"));
    // The right address is put back so that the removal in TearDown talks to the expander again.
    client.addr = KZ_BOARD_PCAL_ADDR;
}

// Checks the dump's fixed layout and the parser's handling of short, long and malformed text. Nine
// lines of 15 characters give 135, so the line of register 2 starts at 30 and that of 0x4F at 120.
// Registers 2 to 7 are filled with their number times 0x11, so a value on the wrong line would
// show.
TEST_F(Pcal, RegDumpsNineRegistersAndWritesOne)
{
    probe();
    for (unsigned r : {0x02u, 0x03u, 0x04u, 0x05u, 0x06u, 0x07u})
        set(r, r * 0x11);
    set(0x4F, 0x01);
    std::string text = attr();
    EXPECT_EQ(text.size(), 135u);
    // Inputs: the output bits of the lines configured as outputs.
    EXPECT_EQ(text.substr(0, 30), "reg 0 = 0x 0, \nreg 1 = 0x 0, \n");
    EXPECT_EQ(text.substr(30, 15), "reg 2 = 0x22, \n");
    EXPECT_EQ(text.substr(120), "reg4f = 0x 1, \n");
    // The cases run in order on one register, so the last three expect the 0x5A left by the third.
    // Numbers are hexadecimal and cut to their low byte: "6 100" writes 0x00, and "106 5a" names
    // register 6. A missing value, a non-hex start and an empty text write nothing to register 6.
    struct {
        const char *text;
        unsigned reg6;
    } writes[] = {{"6 ff", 0xFF}, {"6 100", 0x00}, {"106 5a", 0x5A}, {"6", 0x5A}, {"zz 1", 0x5A}, {"", 0x5A}};
    for (const auto &w : writes) {
        SCOPED_TRACE(w.text);
        // An unterminated heap copy: the parser may not read past it.
        std::vector<char> buf(w.text, w.text + strlen(w.text));
        EXPECT_EQ(kz_osal_user_attr_write("0-0020", "reg", buf.data(), buf.size()), long(buf.size()));
        EXPECT_EQ(reg(0x06), w.reg6);
    }
    // Text longer than the parser's own buffer is still reported as wholly consumed.
    std::string longer(100, ' ');
    EXPECT_EQ(kz_osal_user_attr_write("0-0020", "reg", longer.data(), longer.size()), 100);
}

TEST_F(Pcal, TwoThreadsChangingOnePortLoseNothing)
{
    probe();
    set(0x06, 0x00);
    set(0x02, 0x00);
    int lost[2] = {0, 0};
    auto toggle = [&](unsigned line, int *lost_count) {
        for (int i = 0; i < 10000; i++) {
            chip->set(chip, line, i & 1);
            if (chip->get(chip, line) != (i & 1))
                (*lost_count)++;
        }
    };
    std::thread a(toggle, 0u, &lost[0]), b(toggle, 1u, &lost[1]);
    a.join();
    b.join();
    EXPECT_EQ(lost[0], 0);
    EXPECT_EQ(lost[1], 0);
    EXPECT_EQ(reg(0x02), 0x03u);
}

// Checks what a good probe registers, that remove takes it down, and that a probe failing at a
// given step leaves nothing behind.
TEST_F(Pcal, ProbeMakesTheChipAndPinsAndUndoesEachFailedStep)
{
    probe();
    EXPECT_EQ(chip->ngpio, 16);
    EXPECT_EQ(chip->base, -1);
    EXPECT_TRUE(chip->can_sleep);
    EXPECT_EQ(chip->of_gpio_n_cells, 2);
    EXPECT_EQ(chip->set_config, kz_kapi_gpiochip_generic_config);
    EXPECT_STREQ(chip->label, "0-0020");
    const struct pinctrl_desc *pd = kz_osal_user_pinctrl("0-0020");
    ASSERT_NE(pd, nullptr);
    // Asserted rather than expected, because the loop below indexes 16 pins. Pin 10, for example,
    // must be named P1_2.
    ASSERT_EQ(pd->npins, 16u);
    for (unsigned i = 0; i < 16; i++) {
        char name[24];
        snprintf(name, sizeof name, "P%u_%u", i / 8, i % 8);
        EXPECT_STREQ(pd->pins[i].name, name);
        EXPECT_EQ(pd->pins[i].number, i);
        EXPECT_EQ(pd->pins[i].drv_data, kz_kapi_i2c_get_clientdata(&client));
    }
    // The pin controller has pins but no groups; -524 is the kernel's -ENOTSUPP.
    EXPECT_EQ(pd->pctlops->get_groups_count(nullptr), 0);
    EXPECT_EQ(pd->pctlops->get_group_pins(nullptr, 0, nullptr, nullptr), -524);
    const char *pctl = nullptr;
    // The starting 9s differ from the expected 0s, so a call that left them unwritten would be
    // noticed.
    unsigned gpio = 9, pin = 9, n = 0;
    ASSERT_EQ(kz_osal_user_gpio_range(&pctl, &gpio, &pin, &n), 0);
    EXPECT_STREQ(pctl, "0-0020");
    EXPECT_EQ(gpio, 0u);
    EXPECT_EQ(pin, 0u);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(pcal6416a_i2c_remove(&client), 0);
    EXPECT_TRUE(log_has("pcal6416a_i2c_remove"));
    EXPECT_EQ(kz_osal_user_gpiochip(), nullptr);
    EXPECT_EQ(kz_osal_user_pinctrl("0-0020"), nullptr);
    EXPECT_EQ(attr(), "<none>");

    // One row for each step that can fail, in probe order. The first row uses an adapter that
    // lacks the needed transfers; the others keep a good adapter and inject a failure into the
    // named call.
    const struct {
        const char *inject;
        int plain;
        int ret;
        const char *line;
        bool had_record; // a failure after the record was made says so
    } cases[] = {
        {nullptr, 0, -5, "0-0020: I2C transfer not Supported", false},
        {"kzalloc", 1, -12, "0-0020: Failed to allocate memory", false},
        {"pinctrl", 1, -22, "0-0020: couldn't register pinctrl driver", true},
        {"gpiochip", 1, -22, "0-0020: pcal6416a_i2c_probe: pcal6416a_gpio_pctl_setup error", true},
        {"pin_range", 1, -22, "0-0020: pcal6416a_i2c_probe: pcal6416a_gpio_pctl_setup error", true},
        {"attr:reg", 1, -12, "0-0020: pcal6416a_i2c_probe: pcal6416a_create_sysfs error", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        kz_osal_user_log_clear();
        client.adapter = kz_osal_user_i2c_adapter(c.plain);
        if (c.inject)
            kz_osal_user_inject(c.inject);
        EXPECT_EQ(pcal6416a_i2c_probe(&client, nullptr), c.ret);
        kz_osal_user_inject_clear();
        EXPECT_TRUE(log_has(c.line)) << kz_osal_user_log();
        EXPECT_EQ(log_has("pcal6416a_i2c_probe fail!"), c.had_record);
        // A stale record pointer here would make a later remove work on freed memory, so it must
        // be null after each failure.
        EXPECT_EQ(kz_kapi_i2c_get_clientdata(&client), nullptr);
        EXPECT_EQ(kz_osal_user_gpiochip(), nullptr);
        EXPECT_EQ(kz_osal_user_pinctrl("0-0020"), nullptr);
        EXPECT_EQ(attr(), "<none>");
    }
    // A last good probe shows that the failures left no registration in the way of a new one.
    client.adapter = kz_osal_user_i2c_adapter(1);
    probe();
}

} // namespace
