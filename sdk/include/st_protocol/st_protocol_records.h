#pragma once
/* The plain records of the protocol service's function interface.

   Conventions: every text is a tag_pod_string (length 0 or a null pointer
   is the empty text); numbers are 32-bit unless a width is given; handles
   and contexts are pointers. A plain record owns nothing: its texts and
   lists point into memory of whoever filled it. The service's own copies
   (sdk/st_protocol/records.h) copy everything. */

#include <stdint.h>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A list of the SIP services' interfaces: `count` contiguous items from
   `items`. `item_size` is the size of one item, filled by every writer and
   never read by readers, who go by the element type they expect. An empty
   list is 0, 0 and null; the writer of a list owns its item array. */
typedef struct tag_st_list {
    uint32_t count;
    uint32_t item_size;
    void* items;
} tag_st_list;

/* Proxy types of the SIP connection. */
typedef enum tag_st_proxy_type {
    st_proxy_none = 0,
    st_proxy_socks4 = 1,
    st_proxy_socks5 = 2,
    st_proxy_https = 3
} tag_st_proxy_type;

/* The proxy of the SIP connection. User and password are used by SOCKS5
   only and never logged. */
typedef struct tag_st_proxy_info {
    int32_t type;           /* tag_st_proxy_type */
    tag_pod_string address; /* dotted IPv4 */
    uint16_t port;
    tag_pod_string user;
    tag_pod_string password;
} tag_st_proxy_info;

/* The transport of the SIP connection. TLS unless plain TCP is named: a
   record filled with zeros, or with a value not listed here, gets TLS. */
typedef enum tag_st_transport {
    st_transport_tls = 0, /* TLS 1.2 or later, the server's certificate and name checked */
    st_transport_tcp = 1  /* plain TCP, for a network without TLS: nothing is protected */
} tag_st_transport;

/* The create record of st_protocol_create. */
typedef struct tag_st_protocol_create_info {
    tag_pod_thread_priority priority; /* 0: no thread of its own */
    int32_t required_major;           /* above 1: creation fails */
    int32_t required_minor;           /* copied, not compared */
    int32_t reserved;                 /* copied, not read */
    uint8_t detailed_signaling_log;   /* kept */
    tag_pod_string sip_domain;
    uint8_t use_tcp;              /* kept */
    tag_st_list content_names;    /* of tag_pod_string */
    int32_t session_interval;     /* seconds; negative: 90 and 90 */
    int32_t min_session_interval; /* seconds */
    tag_st_proxy_info proxy;
    tag_service_handle* callstat; /* the call-statistics record */
    int32_t transport;            /* tag_st_transport */
    uint8_t allocate_ahead;       /* non-zero: the callee's relay allocation
                                     asked as its INVITE comes */
} tag_st_protocol_create_info;

/* The login data of the registration. */
typedef struct tag_st_login_info {
    tag_pod_string user;
    tag_pod_string text1; /* carried, not read */
    tag_pod_string password;
    tag_pod_string text2;  /* the server's host name, checked against its TLS
                              certificate (the address itself when empty) */
    tag_pod_string domain; /* the SIP server: a dotted IPv4 address */
    uint16_t port;
    tag_pod_string local_address; /* carried, not read */
    int32_t expires;
} tag_st_login_info;
typedef tag_st_login_info st_login_info;

/* The parameters of a subscription. */
typedef struct tag_st_subscribe_params {
    tag_pod_string package;
    int32_t expires;
} st_subscribe_params;

/* The answer to a registration challenge. */
typedef struct tag_st_auth_response {
    tag_zelvo_extension_data_list contents;
    tag_zelvo_extension_data_list headers;
} st_auth_response;

#ifdef __cplusplus
}
#endif
