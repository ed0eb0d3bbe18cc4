/*
 * The AI-ISP records of libkz_velarn: the NPU ISP manager, its kit context
 * and adaptees, the per-pipe NPU states, the model tables and members, the
 * run inputs and the tasks of the three NPU stages (HDR-NR, EIS, PFR), and
 * the operations of the AI kit layer and of the adaptees that turn the
 * tasks into the kit's records (kz_ai_kit.h). Internal to the library;
 * every name has C linkage.
 *
 * Words that hold addresses (configuration word B, callbacks, frames, meta
 * blocks) are pointers or uintptr_t: 32 bits on the device, as laid out in
 * the comments, wider on a 64-bit host.
 */
#ifndef KZ_AI_ISP_H
#define KZ_AI_ISP_H

#include <stddef.h>
#include <stdint.h>

#include "kz_ai_kit.h"
#include "kz_isp_logic.h" /* YdrcHwParam, IdrcHwParam */
#include "kz_sys.h"       /* KZ_VIDEO_FRAME_T */
#include "kz_velarn_iq.h" /* KZ_ISP_IQ_WNR_PARAM_T */

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds the pipe arrays of both manager configurations, so a pipe number must be 0 to 7 before it
   is used as an index. */
#define ISP_NPU_PIPE_MAX 8
#define ISP_NPU_NAME_LEN 256
#define ISP_NPU_GRP_MEMBER_MAX 16
/* Equals two member lists of sixteen. A parameter record may still name more than sixteen entries
   for one conversion gain, so code that fills a list must check ISP_NPU_GRP_MEMBER_MAX for that
   list as well. */
#define ISP_NPU_TABLE_ENTRY_MAX 32
#define ISP_NPU_REF_POINT_MAX 16
/* Sizes the role arrays of JointExtraInfo and the entry buffers of KitV3PipeContext alike. Raising
   either count moves the offsets asserted at the end of the header. */
#define AI_KIT_JOINT_INPUT_MAX 19
#define AI_KIT_JOINT_OUTPUT_MAX 3

/* ---- task types, kit context and adaptees --------------------------- */

typedef enum {
    /* Being zero, this is what a zero-initialised manager or context already reads as; a missing
       assignment for EIS or PFR therefore shows up as HDR-NR. */
    ISP_NPU_TASK_HDRNR = 0,
    ISP_NPU_TASK_EIS = 1,
    ISP_NPU_TASK_PFR = 2,
} IspNpuTaskType;

typedef struct AiKitAdaptee AiKitAdaptee;

typedef struct {
    IspNpuTaskType task_type; /* 0 */
    /* Untyped, because the record depends on task_type: IspNpuHdrnrTask, IspNpuEisTask or
       IspNpuPfrTask. It is a borrowed address and says nothing about whether that task still
       exists. */
    void *cur_task;           /* 4 the task last handed to kz_ai_kit_inference */
    AiKitAdaptee *adaptee;    /* 8 */
} AiKitContext;               /* 12 */

typedef int32_t (*AiKitHdrnrInferenceFn)(void *task, uint32_t pipe, void *adaptee_ctx);
typedef int32_t (*AiKitTaskInferenceFn)(void *task);

/* Adaptee states. */
#define AI_KIT_ADAPTEE_NEVER 0u
/* Never initialised is zero and differs from deinitialised, so a static adaptee starts in the
   right state without code, and a shut-down one can be told from one not yet started. */
#define AI_KIT_ADAPTEE_INITED 1u
#define AI_KIT_ADAPTEE_DEINITED 2u

struct AiKitAdaptee {
    uint32_t state;          /*  0 */
    int32_t (*init)(void);   /*  4 */
    int32_t (*deinit)(void); /*  8 */
    /* The union has no tag of its own. The task type decides which member is valid, and calling
       through the other one would pass the wrong number of arguments. */
    union {
        AiKitHdrnrInferenceFn hdrnr; /* HDR-NR: (task, pipe, adaptee context) */
        AiKitTaskInferenceFn task;   /* EIS and PFR: (task) */
    } inference;                     /* 12 */
    uint32_t reserved;               /* 16 */
    void *context;                   /* 20 the adaptee's private block */
};                                   /* 24 */

/* ---- version-3 meta block -------------------------------------------- */

typedef struct {
    uint32_t index;
    char *name;
    uint32_t iso_min;
    uint32_t iso_max;
} IspNpuWbtEntry;

/* entries is a bare array address, so count is the sole bound for walking it. The names inside are
   pointers too; copying an entry copies the address and not the text. */
typedef struct {
    IspNpuWbtEntry *entries;
    uint32_t count;
} IspNpuWbtList;

/* Role codes of the entries of a version-3 model. */
#define AI_KIT_ROLE_CURRENT 1u
/* The codes start at 1, so a zeroed slot in a role array cannot be mistaken for a role. */
#define AI_KIT_ROLE_LONG 2u
#define AI_KIT_ROLE_SHORT 3u
#define AI_KIT_ROLE_PREV_OUTPUT 4u
#define AI_KIT_ROLE_OUTPUT 5u
#define AI_KIT_ROLE_OUTPUT_HAAR 6u
/* From here the codes come in pairs ending in 1 and 2, long then short or input then output, which
   fits the two-element pair arrays of KitV3ItemPool. */
#define AI_KIT_ROLE_LONG_BLACK_LEVEL 11u
#define AI_KIT_ROLE_SHORT_BLACK_LEVEL 12u
#define AI_KIT_ROLE_IN_WB_GAIN 21u
#define AI_KIT_ROLE_OUT_WB_GAIN 22u
#define AI_KIT_ROLE_OFFSET_IN 31u
#define AI_KIT_ROLE_OFFSET_OUT 32u

/* Another library's code fills this record, so the field order is fixed and checked by the
   assertions at the end. The pointer is last and starts at 104, a multiple of 8, so the offsets
   before it are the same on a 64-bit host and only the total size grows. */
typedef struct {
    uint32_t model_file_index;                      /*   0 */
    uint8_t input_blob_count;                       /*   4 */
    uint8_t has_current;                            /*   5 */
    uint8_t has_short;                              /*   6 */
    uint8_t has_prev_output;                        /*   7 */
    uint8_t output_blob_count;                      /*   8 */
    uint8_t has_output;                             /*   9 */
    uint8_t has_haar_output;                        /*  10 */
    uint8_t input_fbc;                              /*  11 */
    uint8_t input_hsk;                              /*  12 */
    uint8_t output_fbc;                             /*  13 */
    uint8_t output_hsk;                             /*  14 */
    /* One byte of padding follows output_hsk at 14 to reach offset 16. Nineteen words take 76
       bytes, which puts output_roles at 92, and three more words lead to 104. */
    uint32_t input_roles[AI_KIT_JOINT_INPUT_MAX];   /*  16 */
    uint32_t output_roles[AI_KIT_JOINT_OUTPUT_MAX]; /*  92 */
    IspNpuWbtList *wbt_list;                        /* 104 set by the model manager */
} JointExtraInfo;                                   /* 108 */

/* ---- configurations and the manager ---------------------------------- */

typedef struct {
    /* The context and the task type are repeated in IspNpuManager and in both configurations. The
       copies have to agree, since the type decides how the untyped pipe pointers are read. */
    AiKitContext *kit_ctx;
    IspNpuTaskType task_type;
    void *pipe[ISP_NPU_PIPE_MAX]; /* IspNpuPipeState / IspNpuSinglePipeState */
} IspNpuMgrConfig;

typedef struct {
    AiKitContext *kit_ctx;
    IspNpuTaskType task_type;
    /* Indexed by the same pipe number as IspNpuMgrConfig's array but holding different records:
       models here, run states there. Neither pointer carries a type, so a cast must follow both
       the structure it came from and task_type. */
    void *pipe[ISP_NPU_PIPE_MAX]; /* IspNpuModelPipe / IspNpuSingleModel */
} IspNpuModelMgrConfig;

typedef struct {
    IspNpuTaskType task_type;
    AiKitContext *kit_ctx;
    IspNpuModelMgrConfig *model_mgr_cfg;
    IspNpuMgrConfig *npu_mgr_cfg;
} IspNpuManager;

/* ---- per-pipe NPU states --------------------------------------------- */

typedef struct {
    uint8_t pipe;
    uint32_t frame_stamp; /* input frame stamp */
    KZ_VIDEO_FRAME_T *out_buf[2];
    /* A value taken at the run, held apart from the pipe's own cfg_b, so a later change of the
       configuration does not alter what is recorded for that frame. */
    uintptr_t cfg_b; /* configuration word B at the run */
    uint32_t two_output;
} IspNpuLastTask;

/* HDR-NR. */
typedef struct {
    uint8_t pipe;
    uint16_t width;
    uint16_t height;
    uint32_t ready; /* 1 from creation */
    uint32_t raw_bits;
    uint32_t hdr_mode; /* 1 single, 2 two, 3 three frames */
    uint32_t npu_mode; /* 1 RGB-IR blending */
    uint32_t bayer;
    uint32_t cfg_a;
    /* Only whole ratios are told apart: 4.2 and 4.9 both give 4, so a move between them does not
       look like a change. Eight bits hold values up to 255. */
    uint8_t last_ratio;  /* last integer HDR ratio */
    uint8_t ydrc_recalc; /* YDRC recalculated */
    /* Held by value, so the parameters persist between frames and can be reused when the ratio has
       not changed. A task's DRC group carries just a pointer to such a block. */
    YdrcHwParam ydrc;
    uint8_t drc_changed;
    IdrcHwParam idrc;
    IspNpuLastTask last_task;
    uintptr_t cfg_b;
} IspNpuPipeState;

/* EIS and PFR. */
typedef struct {
    uint8_t pipe;
    uint16_t width;
    uint16_t height;
    uint32_t word[2];
    uint32_t last;
} IspNpuSinglePipeState;

/* ---- model tables and members ---------------------------------------- */

typedef struct {
    uint8_t nr; /* zero */
    uint8_t hdr_mode;
    uint8_t raw_bits;
    uint8_t cg_mode; /* 1 HCG; 0 or 2 LCG lists */
    uint32_t iso_min;
    uint32_t iso_max;
    uint32_t type;  /* 1 SDR, 2 HDR, 8 dummy */
    uint32_t type2; /* 3 */
    /* version says which of the two handles applies, 2 for the semantic one and 3 for the other.
       They come from different create calls and must go back to the matching destroy call. */
    void *semantic_handle;
    void *v3_handle;
    uint32_t version; /* 2 semantic, 3 version 3 */
    uint8_t *file_buf;
    char path[ISP_NPU_NAME_LEN];
    char name[ISP_NPU_NAME_LEN];
    uint32_t model_file_index;
    uint16_t in_count;
    uint16_t out_count;
    uint32_t model_type;
    uint32_t use_long;
    uint32_t use_short;
    uint32_t use_third;
    uint32_t use_prev;
    uint32_t use_out_count;
    uint8_t fbcdc;
    uint8_t hsk;
    uint8_t merge;
    uint8_t level_2d_range;
    uint8_t level_3d_range;
    uint8_t level_2d;
    uint8_t level_3d;
    /* Number of leading elements in use in ref_value and the four strength arrays after it. The
       arrays are parallel: element i of each belongs to reference point i. The count must not
       exceed ISP_NPU_REF_POINT_MAX. */
    uint8_t ref_num;
    uint32_t ref_value[ISP_NPU_REF_POINT_MAX];
    uint8_t spatial_mr[ISP_NPU_REF_POINT_MAX];
    uint8_t spatial_br[ISP_NPU_REF_POINT_MAX];
    uint8_t temporal_mr[ISP_NPU_REF_POINT_MAX];
    uint8_t temporal_br[ISP_NPU_REF_POINT_MAX];
    uint8_t cur_spatial_mr;
    uint8_t cur_spatial_br;
    uint8_t cur_temporal_mr;
    uint8_t cur_temporal_br;
    int16_t bias_in;
    int16_t bias_out;
    /* Embedded in the member, while run inputs and tasks hold only a pointer to such a record. A
       member must therefore outlive the runs that refer to its meta data. */
    JointExtraInfo meta;
} IspNpuModelMember;

typedef struct {
    uint8_t dummy;
    uint8_t reserved;
    uint8_t hdr_mode;
    uint8_t ref_mode;
    uint8_t raw_bits;
    uint32_t width;
    uint32_t height;
    uint32_t strategy_mode; /* 1 auto, 2 manual */
    /* Empty is zero, so a cleared table needs no further set-up. Unloaded is a state of its own
       and is not the same as empty, so code testing for a usable table should test for 2. */
    uint32_t state;         /* 0 empty, 1 configured, 2 loaded, 3 unloaded */
    uint32_t dummy_lcg_num;
    uint32_t dummy_hcg_num;
    uint32_t dummy_num;
    uint32_t auto_lcg_num;
    uint32_t auto_hcg_num;
    uint32_t total_num;
    uint32_t last_type;
    /* Four lists of 16 members, each member with 512 bytes of path and name, make 32 KiB of text
       alone, and a pipe holds two tables. Such records do not belong on a small firmware stack. */
    IspNpuModelMember auto_lcg[ISP_NPU_GRP_MEMBER_MAX];
    IspNpuModelMember auto_hcg[ISP_NPU_GRP_MEMBER_MAX];
    IspNpuModelMember dummy_lcg[ISP_NPU_GRP_MEMBER_MAX];
    IspNpuModelMember dummy_hcg[ISP_NPU_GRP_MEMBER_MAX];
} IspNpuModelTable;

/* Left incomplete here: a strategy receives it by pointer, so this header needs no definition and
   users of the header cannot create one or look inside. */
typedef struct IspNpuImgInfo IspNpuImgInfo;
typedef int32_t (*IspNpuStrategyFn)(const IspNpuModelMember *member, const IspNpuImgInfo *info);

/* Both tables live inside the record while the current table and member are addresses. A byte copy
   of the record would keep the addresses of the original, so it has to be passed around by
   pointer. */
typedef struct {
    uint32_t switch_pending;
    IspNpuModelTable table_a;
    IspNpuModelTable table_b;
    IspNpuModelTable *cur_table;
    IspNpuModelMember *cur_member;
    IspNpuStrategyFn strategy;
} IspNpuModelPipe;

/* EIS (kind 10) and PFR (kind 25) model of a pipe. */
typedef struct {
    uint32_t width;
    uint32_t height;
    /* Uses the numbering of IspNpuModelTable's state without its value 1, so 2 means loaded in
       both records. */
    uint32_t state; /* 0 empty, 2 loaded, 3 released */
    void *handle;
    void *v3_handle;  /* EIS */
    uint32_t version; /* EIS */
    uint8_t *file_buf;
    uint32_t file_size;
    uint32_t kind;
    char path[ISP_NPU_NAME_LEN];
    char name[ISP_NPU_NAME_LEN];
    void *meta; /* EIS: parsed meta data of a version-3 model */
} IspNpuSingleModel;

typedef struct {
    char path[ISP_NPU_NAME_LEN];
    char name[ISP_NPU_NAME_LEN];
    uint8_t raw_bits;
    uint8_t cg_mode;
    uint32_t iso_min;
    uint32_t iso_max;
    uint32_t width;
    uint32_t height;
    uint32_t hdr_mode;
    /* The numbering differs from IspNpuModelMember's type, where a dummy is 8 and not 3. The value
       must be translated and not simply copied when a member is built from an entry. */
    uint32_t member_type; /* 1 SDR, 2 HDR, 3 dummy */
    uint8_t level_2d;
    uint8_t level_3d;
    uint8_t ref_num;
    uint32_t ref_value[ISP_NPU_REF_POINT_MAX];
    uint8_t spatial_mr[ISP_NPU_REF_POINT_MAX];
    uint8_t spatial_br[ISP_NPU_REF_POINT_MAX];
    uint8_t temporal_mr[ISP_NPU_REF_POINT_MAX];
    uint8_t temporal_br[ISP_NPU_REF_POINT_MAX];
    /* Signed, unlike the black levels from which a task subtracts the input bias, so mixed
       arithmetic needs care with signed and unsigned operands. */
    int16_t bias_in;
    int16_t bias_out;
} IspNpuTableEntry;

typedef struct {
    uint32_t width;         /* word 0 */
    uint32_t height;        /* word 1 */
    uint32_t raw_type;      /* word 2 */
    uint32_t hdr_mode;      /* word 3 */
    uint32_t npu_mode;      /* word 4: 1 RGB-IR */
    uint32_t bayer;         /* word 5 */
    uint32_t cfg_a;         /* word 6 */
    /* Seven 32-bit words precede it, so it starts at byte 28 on the device. With 64-bit pointers
       it is aligned up to 32, which is why that offset is asserted for 32-bit builds only. */
    uintptr_t cfg_b;        /* word 7 */
    uint32_t strategy_mode; /* 1 auto, 2 manual */
    uint8_t dummy;
    uint8_t reserved;
    uint8_t ref_mode;
    /* dummy_num and auto_num bound the walks over dummy_entry and auto_entry, and each must stay
       within ISP_NPU_TABLE_ENTRY_MAX. */
    uint32_t dummy_num;
    uint32_t auto_num;
    uint32_t width2;
    uint32_t height2;
    char manual_name[ISP_NPU_NAME_LEN];
    uint32_t raw_type2;
    uint32_t hdr_mode2;
    IspNpuTableEntry auto_entry[ISP_NPU_TABLE_ENTRY_MAX];
    IspNpuTableEntry dummy_entry[ISP_NPU_TABLE_ENTRY_MAX];
} IspNpuTableParam;

/* The model records given to kz_isp_npu_create for EIS and PFR. */
typedef struct {
    /* For a 1920 x 1080 image the first four words are 960, 540, 30 and 17: 1080 / 64 is 16.875
       and rounds up, so a partly covered last row still gets a grid cell. */
    uint32_t width;  /* width / 2 */
    uint32_t height; /* height / 2 */
    uint32_t grid_w; /* ceil(width / 64) */
    uint32_t grid_h; /* ceil(height / 64) */
    uint32_t word[2];
    char path[ISP_NPU_NAME_LEN];
    char name[ISP_NPU_NAME_LEN];
    uint32_t last;
} IspNpuEisModelParam;

typedef struct {
    uint32_t in_width;
    uint32_t in_height;
    uint32_t in_size;
    uint32_t out_width;
    uint32_t out_height;
    uint32_t out_size;
    uint32_t loaded;
    uint32_t word[2];
    /* Nine 32-bit words come before the path, hence the asserted offset of 36. A word added above
       would move it. */
    char path[ISP_NPU_NAME_LEN];
    char name[ISP_NPU_NAME_LEN];
    uint32_t last;
} IspNpuPfrModelParam;

/* ---- the pipe's WNR record ------------------------------------------ */

typedef struct {
    /* Truncation drops the fraction, so 2.9 is stored as 2, while iso is formed from the gains
       themselves. Gains of 2.0, 1.0 and 1.0 give ISO 200. */
    uint32_t again;   /* analog gain, truncated */
    uint32_t iso;     /* analog x digital x ISP gain x 100 */
    uint16_t hcg;     /* 1 in high conversion gain */
    /* Starts at 12, not 10: two bytes of padding follow hcg. The offsets up to wnr at 16 are
       asserted. */
    uint32_t changed; /* 1: new WNR parameters */
    KZ_ISP_IQ_WNR_PARAM_T wnr;
} NpuWnrParam;

/* ---- run inputs ------------------------------------------------------- */

typedef void (*IspNpuHskCallback)(uint32_t pipe, KZ_VIDEO_FRAME_T *out_buf);

typedef struct {
    uint8_t node_byte;
    uint8_t hdr_mode; /* 1, 2 or 3 frames */
    uint32_t caller0[3];
    /* hdr_mode tells which of the three frames count: long alone for 1, long and short for 2, all
       three for 3. The benchmark leaves short_frame null in mode 1, so look at the mode before
       following a pointer. */
    KZ_VIDEO_FRAME_T *long_frame;
    KZ_VIDEO_FRAME_T *short_frame;
    KZ_VIDEO_FRAME_T *vshort_frame;
    uint32_t caller1[2];
    KZ_VIDEO_FRAME_T *prev_output;
    uint32_t caller2[3];
    KZ_VIDEO_FRAME_T *out_buf[2];
    uint32_t prev_version;
    uint32_t version;
    JointExtraInfo *v3_meta;
    uint32_t model_type;
    NpuWnrParam *summary;
    uint32_t word0;
    IspNpuHskCallback hsk_callback;
    uint32_t word1;
    uint32_t raw_bits;
    /* With the factor 4, a black level of 64 is held as 256. Sixteen bits leave room for unscaled
       levels up to 16383. */
    uint16_t offset[2]; /* black-level offsets x 4 */
} IspNpuHdrnrRunInput;

typedef struct {
    /* vir and phy are the processor's and the bus's address of one buffer. phy is 64 bits wide on
       both targets, while vir follows the pointer size. */
    void *vir;
    uint64_t phy;
    uint32_t size;
} IspNpuEisResultBuf;

typedef struct {
    uint32_t caller[3];
    uint32_t cur_size;
    uint32_t black_level[4]; /* x 4 */
    KZ_VIDEO_FRAME_T *cur_frame;
    uint32_t prev_size;
    KZ_VIDEO_FRAME_T *prev_frame;
    uint32_t word;
    IspNpuEisResultBuf result;
} IspNpuEisRunInput;

typedef struct {
    uint32_t caller[3];
    uint32_t in_size;
    KZ_VIDEO_FRAME_T *in_frame;
    uint32_t out_size;
    KZ_VIDEO_FRAME_T *out_frame;
} IspNpuPfrRunInput;

/* Nothing in the union records which member was filled. The manager's task_type decides, so an
   input must be given to a manager of the same stage. */
typedef union {
    IspNpuHdrnrRunInput hdrnr;
    IspNpuEisRunInput eis;
    IspNpuPfrRunInput pfr;
} IspNpuRunInput;

/* ---- tasks ------------------------------------------------------------- */

/* A frame in a two-word slot (the second word stays null). */
typedef struct {
    KZ_VIDEO_FRAME_T *frame;
    KZ_VIDEO_FRAME_T *frame2;
} IspNpuFrameSlot;

typedef struct {
    uint32_t size;
    uint32_t reserved;
} IspNpuSizeSlot;

typedef struct {
    uint8_t marker; /* 1 */
    uint8_t cg_flag;
    uint32_t iso;
    uint32_t raw_bits;
    uint32_t white_level;
    /* A level of 256 with an input bias of 16 is stored as 240. The field is unsigned, so a bias
       larger than the level would wrap to a huge value. */
    uint32_t black_level[4]; /* less the member's input bias */
    double unit;
    IspNpuFrameSlot prev_output;
    IspNpuFrameSlot current;
    uint32_t input_size;
} IspNpuSdrGroup;

typedef struct {
    /* May differ from the task header's hdr_mode, which describes the frames supplied and not what
       the model expects. */
    uint8_t hdr_mode; /* the member's */
    uint8_t marker;   /* 1 */
    uint8_t cg_flag;
    uint32_t raw_bits;
    uint32_t iso;
    uint32_t white_level;
    uint32_t long_bl[4];
    uint32_t short_bl[4];
    uint32_t vshort_bl[4];
    double unit;
    /* Long and short exposures of 4000 and 1000 give 4 in the first element. The second needs a
       very short frame, so it has a meaning only for three-frame sets. */
    double exp_ratio[2]; /* long / short, short / very short */
    double in_wb[4];
    double out_wb[4];
} IspNpuHdrGroup;

typedef struct {
    uint32_t ydrc_recalc;
    /* Borrowed and not copied. The block must stay unchanged until the inference that uses the
       task has returned. */
    YdrcHwParam *ydrc;
    IspNpuFrameSlot prev_output;
    IspNpuFrameSlot long_frame;
    IspNpuFrameSlot short_frame;
    IspNpuFrameSlot vshort_frame;
    IspNpuSizeSlot long_size;
    IspNpuSizeSlot short_size;
    IspNpuSizeSlot vshort_size;
} IspNpuDrcGroup;

typedef struct {
    IspNpuFrameSlot prev_output;
    IspNpuFrameSlot rgb;
    IspNpuFrameSlot ir;
} IspNpuRgbIrGroup;

/* The four groups stand side by side and not in a union, so one task can carry several at once.
   The previous output has a slot in the SDR, DRC and RGB-IR groups; code that swaps that frame
   must update each slot that will be read. */
typedef struct {
    /* header */
    uint32_t frame_stamp;
    uint32_t hdr_mode; /* of the frame set */
    uint32_t version;  /* 2 or 3 */
    void *semantic_handle;
    void *v3_handle;
    uint32_t reserved;
    uint32_t member_type;
    uint32_t member_type2;
    IspNpuSdrGroup sdr;
    IspNpuHdrGroup hdr;
    IspNpuDrcGroup drc;
    IspNpuRgbIrGroup rgb_ir;
    /* buffers and model description */
    KZ_VIDEO_FRAME_T *out_buf[2]; /* NR output; HAAR or EIS output */
    uint32_t copied[2];
    NpuWnrParam *wnr; /* the exposure summary at its head */
    uint32_t dummy;
    uint32_t two_output;
    uint32_t model_file_index;
    uint16_t in_count;
    uint16_t out_count;
    /* Narrower than the 32-bit model_type of the member and of the run input, so copying it across
       drops the upper half. */
    uint16_t model_type;
    uint32_t use_long;
    uint32_t use_short;
    uint32_t use_third;
    uint32_t use_prev;
    uint32_t use_out_count;
    uint8_t level_2d;
    uint8_t level_3d;
    double blend2d[3]; /* K, B, T */
    double blend3d[3];
    uint32_t raw_bits;
    uint16_t pre_offset;
    uint16_t post_offset;
    JointExtraInfo *meta;
    uint32_t version_switched;
} IspNpuHdrnrTask;

typedef struct {
    void *handle;
    void *handle2;
    uint32_t black_level[4];
    KZ_VIDEO_FRAME_T *prev_frame;
    KZ_VIDEO_FRAME_T *cur_frame;
    /* Points to the buffer description instead of holding it, so the description must outlive the
       inference call. */
    IspNpuEisResultBuf *result;
} IspNpuEisTask;

typedef struct {
    void *handle;
    KZ_VIDEO_FRAME_T *in_frame;
    KZ_VIDEO_FRAME_T *out_frame;
} IspNpuPfrTask;

/* ---- adaptee contexts --------------------------------------------------- */

/* The kit's frame descriptor. */
typedef KZ_AI_KIT_Frame AiKitFrameBuffer;

/* One bundle of kit records handed to each HDR-NR path, which picks the task kind it needs. These
   are plain pointers, so the bundle does not keep the records alive by itself. */
typedef struct {
    KZ_AI_KIT_NR_Task *nr_task;
    KZ_AI_KIT_HDRNR_Task *hdr_task;
    KZ_AI_KIT_HAAR_Task *haar_task;
    KZ_AI_KIT_RGB_IR_Task *rgb_ir_task;
    KZ_AI_KIT_Task *v3_kit_task;
} HdrnrAdapteeTasks;

/* Grouped by value so that a context embedding it also provides the storage. The sizes of all four
   records are asserted at the end, because the kit reads them by layout. */
typedef struct {
    KZ_AI_KIT_RTV_YDRC_Context ctx;
    KZ_AI_KIT_RTV_YDRC_Dither dither;
    KZ_AI_KIT_RTV_YDRC_Offset offset;
    KZ_AI_KIT_RTV_YDRC_Lut lut;
} AiKitYdrcRecords;

typedef struct {
    uint32_t inited;
    void *last_handle;
    /* Elements 0 to 3 are the input gains and 4 to 7 the output gains, matching in_wb and out_wb
       of the HDR group. */
    double saved_wb[8]; /* four input, four output */
    AiKitYdrcRecords ydrc;
    KZ_AI_KIT_HDRNR_Params params;
    KZ_AI_KIT_HAAR_Params haar;
} HdrPipeContext;

typedef struct {
    void *last_handle;
    KZ_AI_KIT_NR_Params params;
    KZ_AI_KIT_HAAR_Params haar;
} NrPipeContext;

/* Each slot array in the pool has a parallel array of used flags under the same index. Payload and
   flag must be set and cleared together, and both grow with these counts. */
#define KIT_V3_BLOB_SLOTS 5
#define KIT_V3_PAIR_SLOTS 2

typedef struct {
    KZ_AI_KIT_BlobBuffer blob[KIT_V3_BLOB_SLOTS];
    uint8_t blob_used[KIT_V3_BLOB_SLOTS];
    double exposure_ratio;
    double wb_gain[KIT_V3_PAIR_SLOTS][4];
    uint8_t wb_used[KIT_V3_PAIR_SLOTS];
    uint32_t white_level;
    uint32_t black_level[KIT_V3_PAIR_SLOTS][4];
    uint8_t black_used[KIT_V3_PAIR_SLOTS];
    AiKitYdrcRecords ydrc;
    haar_entry_params_t haar;
    uint32_t offset[KIT_V3_PAIR_SLOTS];
    uint8_t offset_used[KIT_V3_PAIR_SLOTS];
    uint32_t io_setting;
} KitV3ItemPool;

typedef struct {
    uint32_t inited;
    void *last_handle;
    KZ_AI_KIT_EntryInfo *entry_info;
    /* Points at storage within this same structure. Clearing the whole structure would lose these
       addresses, and a byte copy would leave the copy pointing into the original. */
    KitV3ItemPool *pool;
    KZ_AI_KIT_EntryBuffer *inputs;
    KZ_AI_KIT_EntryBuffer *outputs;
    KZ_AI_KIT_HAAR_Params *haar;
    double saved_in_wb[4];
    double saved_out_wb[4];
    /* storage the pointers above lay out */
    KitV3ItemPool pool_store;
    KZ_AI_KIT_EntryBuffer input_store[AI_KIT_JOINT_INPUT_MAX];
    KZ_AI_KIT_EntryBuffer output_store[AI_KIT_JOINT_OUTPUT_MAX];
    KZ_AI_KIT_HAAR_Params haar_store;
} KitV3PipeContext;

/* EIS and PFR buffer blocks. */
typedef struct {
    /* The descriptors and the kit task share one block, so they have the same lifetime and a task
       may refer to its frames by address for as long as the block exists. */
    AiKitFrameBuffer cur;
    AiKitFrameBuffer prev;
    AiKitFrameBuffer out;
    KZ_AI_KIT_EIS_Task task;
} AiKitEisBlock;

typedef struct {
    AiKitFrameBuffer in;
    AiKitFrameBuffer out;
    KZ_AI_KIT_Depurple_Task task;
} AiKitPfrBlock;

/* ---- AI kit layer ------------------------------------------------------ */

int32_t kz_ai_kit_init(AiKitContext *ctx);
int32_t kz_ai_kit_deinit(AiKitContext *ctx);
/* task is untyped and must be the record that belongs to ctx's task type; the compiler cannot
   catch a mismatch. */
int32_t kz_ai_kit_inference(AiKitContext *ctx, uint32_t pipe, void *task);
int32_t kz_ai_kit_inference_cancel(void);
/* Pick the create function by kz_ai_kit_get_npu_model_version: 2 for this one, 3 for
   kz_ai_kit_create_handle. Each has its own destroy function, and handles of the two kinds are not
   interchangeable even though both are void pointers. */
int32_t kz_ai_kit_create_semantic_handle(AiKitContext *ctx, void **handle, const uint8_t *pkg, uint32_t size);
int32_t kz_ai_kit_destroy_semantic_handle(AiKitContext *ctx, void *handle);
int32_t kz_ai_kit_create_handle(AiKitContext *ctx, void **handle, const uint8_t *pkg, uint32_t size);
int32_t kz_ai_kit_destroy_handle(AiKitContext *ctx, void *handle);
/* 2 or 3. */
int32_t kz_ai_kit_get_npu_model_version(const uint8_t *pkg, uint32_t size);
#define AI_KIT_VERSION_MAX 100
int32_t ai_kit_get_version(char *buf, uint32_t size);
int32_t kz_ai_kit_get_meta_info(void *handle, const char *model_name, uint32_t *wbt_index, uint16_t *out16_a,
                                uint16_t *out16_b, uint8_t *fbc, uint8_t *hsk, uint8_t *level_2d_range,
                                uint8_t *level_3d_range);
int32_t kz_ai_kit_get_model_type(void *handle, uint16_t *type);
const char *kz_ai_kit_model_type_name(uint32_t type);
const char *get_entry_type_name(uint32_t type);
const char *kz_ai_kit_fbc_name(uint32_t kind);
const char *kz_ai_kit_hsk_name(uint32_t kind);
const char *kz_ai_kit_haar_mode_name(uint32_t mode);
KZ_AI_KIT_EntryInfo *kz_ai_kit_get_entry_info(void *handle);
/* Leaves wbt_list to the model manager, so that pointer must not be followed on the strength of
   this call alone. */
int32_t kz_ai_kit_get_joint_extra_info(void *handle, const char *model_name, JointExtraInfo *info);
int32_t isp_npu_mgr_create(IspNpuMgrConfig *cfg, uint32_t pipe, const void *param);
int32_t isp_npu_mgr_destroy(IspNpuMgrConfig *cfg, uint32_t pipe);
int32_t isp_npu_mgr_init(void);
int32_t isp_npu_mgr_deinit(void);

/* ---- adaptees ------------------------------------------------------------ */

AiKitAdaptee *ai_kit_adaptee_hdrnr_get_instance(void);
int32_t ai_kit_adaptee_hdrnr_init(void);
int32_t ai_kit_adaptee_hdrnr_deinit(void);
/* Has exactly the type of AiKitHdrnrInferenceFn, so it can be stored in the adaptee without a
   cast. The typed functions below take the bundle of kit tasks in place of the untyped context. */
int32_t ai_kit_adaptee_hdrnr_inference(void *task, uint32_t pipe, void *adaptee_ctx);
int32_t ai_kit_adaptee_hdr_inference(IspNpuHdrnrTask *task, uint32_t pipe, HdrnrAdapteeTasks *tasks);
int32_t ai_kit_adaptee_rgb_ir_inference(IspNpuHdrnrTask *task, uint32_t pipe, HdrnrAdapteeTasks *tasks);
HdrPipeContext *kz_isp_hdr_getCtxHandle(uint32_t pipe);
void *kz_isp_rgb_ir_getCtxHandle(uint32_t pipe);
int32_t load_rgb_ir_params(void *area, uint32_t pipe, IspNpuHdrnrTask *task);

int32_t load_haar_params(KZ_AI_KIT_HAAR_Params *haar, uint32_t pipe, IspNpuHdrnrTask *task);
int32_t __interpo_param(uint32_t low, uint32_t up, uint32_t gain, const KZ_ISP_IQ_WNR_SUB_GRP_T *a,
                        const KZ_ISP_IQ_WNR_SUB_GRP_T *b, KZ_ISP_IQ_WNR_SUB_GRP_T *out);
int32_t __parse_param_to_haar(KZ_AI_KIT_HAAR_Params *haar, const KZ_ISP_IQ_WNR_SUB_GRP_T *table);
uint32_t *kz_isp_wnr_getCtxHandle(uint32_t pipe);
KZ_AI_KIT_HAAR_Params *kz_isp_singlewnr_getCtxHandle(uint32_t pipe);
NrPipeContext *kz_isp_nr_getCtxHandle(uint32_t pipe);
int32_t ai_kit_adaptee_singlewnr_inference(IspNpuHdrnrTask *task, uint32_t pipe, HdrnrAdapteeTasks *tasks);
int32_t ai_kit_adaptee_nr_inference(IspNpuHdrnrTask *task, uint32_t pipe, HdrnrAdapteeTasks *tasks);

AiKitAdaptee *ai_kit_adaptee_eis_get_instance(void);
int32_t ai_kit_adaptee_eis_init(void);
int32_t ai_kit_adaptee_eis_deinit(void);
/* Matches AiKitTaskInferenceFn: unlike HDR-NR, the EIS and PFR entries receive neither the pipe
   number nor an adaptee context. */
int32_t ai_kit_adaptee_eis_inference(void *task);
AiKitAdaptee *ai_kit_adaptee_pfr_get_instance(void);
int32_t ai_kit_adaptee_pfr_init(void);
int32_t ai_kit_adaptee_pfr_deinit(void);
int32_t ai_kit_adaptee_pfr_inference(void *task);

/* The constant has its top bit set and is unsigned until the cast; as int32_t it is negative, so
   tests for below zero and for non-zero both catch it. */
#define KZ_ISP_NULL_PTR_CODE ((int32_t)0x8001010Bu)
int32_t kz_ai_kit_adaptee_v3_inference(IspNpuHdrnrTask *task, uint32_t pipe, HdrnrAdapteeTasks *tasks);
KitV3PipeContext *kz_isp_KitV3_getCtxHandle(uint32_t pipe);
KZ_AI_KIT_BlobBuffer *__ai_kit_get_blob_entry_buffer(uint32_t type, const char *name, uint32_t is_output,
                                                     IspNpuHdrnrTask *task, KitV3ItemPool *pool, uint32_t index);
void __ai_kit_dump_item(const KZ_AI_KIT_EntryBuffer *item);

#ifdef __cplusplus
}
/* C++ and C11 spell the keyword differently, and this header is compiled as both. */
#define KZ_AI_ISP_STATIC_ASSERT static_assert
#else
#define KZ_AI_ISP_STATIC_ASSERT _Static_assert
#endif

/* What other libraries' code fills: in the order they write it. */
KZ_AI_ISP_STATIC_ASSERT(offsetof(JointExtraInfo, input_roles) == 16, "joint info roles");
KZ_AI_ISP_STATIC_ASSERT(offsetof(JointExtraInfo, output_roles) == 92, "joint info output roles");
KZ_AI_ISP_STATIC_ASSERT(offsetof(JointExtraInfo, wbt_list) == 104, "joint info WBT list last");
KZ_AI_ISP_STATIC_ASSERT(offsetof(NpuWnrParam, iso) == 4, "WNR record ISO");
KZ_AI_ISP_STATIC_ASSERT(offsetof(NpuWnrParam, hcg) == 8, "WNR record HCG flag");
KZ_AI_ISP_STATIC_ASSERT(offsetof(NpuWnrParam, changed) == 12, "WNR record changed flag");
KZ_AI_ISP_STATIC_ASSERT(offsetof(NpuWnrParam, wnr) == 16, "WNR record IQ parameters");
KZ_AI_ISP_STATIC_ASSERT(offsetof(IspNpuTableParam, cfg_a) == 24, "table parameter word A");
KZ_AI_ISP_STATIC_ASSERT(offsetof(IspNpuEisModelParam, path) == 24, "EIS model record path");
KZ_AI_ISP_STATIC_ASSERT(offsetof(IspNpuPfrModelParam, path) == 36, "PFR model record path");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* These records contain pointers, so their device sizes hold only with 4-byte addresses; the
   context, for example, is three words or 12 bytes. The 64-bit branch has its own sizes for the
   two kit descriptors. */
KZ_AI_ISP_STATIC_ASSERT(sizeof(AiKitContext) == 12, "kit context layout");
KZ_AI_ISP_STATIC_ASSERT(offsetof(IspNpuTableParam, cfg_b) == 28, "table parameter word B");
KZ_AI_ISP_STATIC_ASSERT(sizeof(AiKitAdaptee) == 24, "adaptee layout");
KZ_AI_ISP_STATIC_ASSERT(sizeof(JointExtraInfo) == 108, "joint info layout");
KZ_AI_ISP_STATIC_ASSERT(sizeof(AiKitFrameBuffer) == 24, "frame descriptor layout");
KZ_AI_ISP_STATIC_ASSERT(sizeof(KZ_AI_KIT_BlobBuffer) == 16, "blob entry layout");
#else
KZ_AI_ISP_STATIC_ASSERT(sizeof(AiKitFrameBuffer) == 32, "frame descriptor layout");
KZ_AI_ISP_STATIC_ASSERT(sizeof(KZ_AI_KIT_BlobBuffer) == 24, "blob entry layout");
#endif
/* The sizes from here on are checked on both targets, so these blocks must stay free of fields
   whose width follows the pointer size. */
KZ_AI_ISP_STATIC_ASSERT(sizeof(haar_entry_params_t) == 2680, "compact HAAR entry");
KZ_AI_ISP_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Context) == 72, "YDRC context");
KZ_AI_ISP_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Dither) == 80, "YDRC dither");
KZ_AI_ISP_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Lut) == 1028, "YDRC LUT");
KZ_AI_ISP_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Offset) == 8, "YDRC offset");
KZ_AI_ISP_STATIC_ASSERT(sizeof(YdrcHwParam) == 1120, "YDRC block");
KZ_AI_ISP_STATIC_ASSERT(sizeof(IdrcHwParam) == 2092, "IDRC block");

#endif /* KZ_AI_ISP_H */
