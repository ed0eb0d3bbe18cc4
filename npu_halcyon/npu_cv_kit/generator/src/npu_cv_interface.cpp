/*
 * Wraps a SimPar in an opaque handle: a call with a null *context creates it, later calls give it
 * the new model and run again, and destroy_mcode_context deletes it.
 */
#include "npu_mcodegen/npu_cv_interface.h"

#include "npu_backend/cmodel_log.h"
#include "npu_mcodegen/sim_par.h"

std::pair<std::vector<uint8_t>, Tarnwick::model_mcode_param_t>
generate_mcode_for_npu_cv(void **context, std::shared_ptr<npu_instructor::VortexModel> &model, bool dump)
{
    if (context == nullptr)
        cmodel_fatal("context != nullptr", "npu_cv_interface", "generate_mcode_for_npu_cv", __LINE__);
    std::shared_ptr<SimPar> sp;
    if (*context == nullptr) {
        sp = std::make_shared<SimPar>(model, dump);
        *context = new mcode_context{sp};
    } else {
        // `dump` is not passed on here; it counts on the creating call.
        sp = static_cast<mcode_context *>(*context)->sim_par;
        sp->set_model(model);
    }
    sp->run_serial();
    return {sp->m_mcode, sp->m_mcode_param};
}

void destroy_mcode_context(void *context)
{
    if (context == nullptr)
        return;
    delete static_cast<mcode_context *>(context);
}
