/* The I/O expander driver's logic, as its kernel glue and the user-space
 * tests reach it. */
#ifndef KZ_PCAL6416A_H
#define KZ_PCAL6416A_H

#include "kz_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCAL6416A_DRIVER_NAME "pcal6416a-gpio"
#define PCAL6416A_COMPATIBLE "kelzo,pcal6416a"
#define PCAL6416A_NGPIO 16

/* Expander registers. */
#define PCAL_INPUT0 0x00u
#define PCAL_OUTPUT0 0x02u
#define PCAL_POLARITY0 0x04u
#define PCAL_CONFIG0 0x06u
#define PCAL_OUT_CONF 0x4Fu

/* The driver record. */
struct pcal6416a_chip {
    struct i2c_client *client;
    struct device *dev;
    struct pinctrl_desc pctl_desc;
    struct gpio_chip *gpio_chip;
    struct pinctrl_dev *pctl;
    int npins;
    kz_kapi_mutex_t lock; /* around every read-modify-write of a port pair */
};

int i2c_read_byte(struct i2c_client *client, u8 reg, u8 *value);
int i2c_write_byte(struct i2c_client *client, u8 reg, u8 value);

int pcal6416a_i2c_probe(struct i2c_client *client, const struct i2c_device_id *id);
int pcal6416a_i2c_remove(struct i2c_client *client);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PCAL6416A_H */
