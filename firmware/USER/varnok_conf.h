/*
 * varnok_conf.h - configuration of the tamper demo: the peripheral driver
 * modules it builds against. Included at the end of the device header
 * varnok.h, so every file that includes varnok.h sees all driver APIs.
 */
#ifndef VARNOK_CONF_H
#define VARNOK_CONF_H

#include "varnok_rcc.h"
#include "varnok_gpio.h"
#include "varnok_usart.h"
#include "varnok_bkp.h"
#include "varnok_pwr.h"
#include "misc.h"

#endif /* VARNOK_CONF_H */
