// The processor-feature record, the form it selects, and the tables handed out for each form.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/cpu_features.hpp"
#include "sabrik/kernels.hpp"

namespace {

using sabrik::KernelForm;

TEST(CpuFeaturesTest, DetectedOnceAndSharedByAllThreads) {
    std::vector<const platform::CpuFeatures*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] { seen[t] = &sabrik::cpu_features(); });
    for (std::thread& t : threads) t.join();
    const platform::CpuFeatures direct = platform::detect_cpu_features();
    for (const platform::CpuFeatures* f : seen) {
        EXPECT_EQ(f, &sabrik::cpu_features());
        EXPECT_EQ(f->avx512f, direct.avx512f);
        EXPECT_EQ(f->avx2, direct.avx2);
        EXPECT_EQ(f->fma, direct.fma);
    }
}

TEST(KernelFormTest, FollowsTheFeatureRecord) {
    const platform::CpuFeatures& f = sabrik::cpu_features();
    const KernelForm want = (f.avx512f && f.avx2 && f.fma) ? KernelForm::Avx512
                            : (f.avx2 && f.fma)            ? KernelForm::Avx2
                                                           : KernelForm::Portable;
    EXPECT_EQ(sabrik::kernel_form(), want);
}

// The 512-bit form is compiled with AVX2 and FMA as well, so AVX-512F alone does not admit it.
TEST(KernelFormTest, EachFormNeedsAllOfItsFeatures) {
    struct Case {
        platform::CpuFeatures features;
        bool avx512, avx2;
    };
    const Case cases[] = {
        {{.avx512f = true, .avx2 = true, .fma = true}, true, true},
        {{.avx512f = true, .avx2 = false, .fma = false}, false, false},
        {{.avx512f = true, .avx2 = true, .fma = false}, false, false},
        {{.avx512f = false, .avx2 = true, .fma = true}, false, true},
        {{.avx512f = false, .avx2 = true, .fma = false}, false, false},
        {{.avx512f = false, .avx2 = false, .fma = true}, false, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.features.avx512f << c.features.avx2 << c.features.fma);
        EXPECT_EQ(sabrik::form_supported(KernelForm::Avx512, c.features), c.avx512);
        EXPECT_EQ(sabrik::form_supported(KernelForm::Avx2, c.features), c.avx2);
        EXPECT_TRUE(sabrik::form_supported(KernelForm::Portable, c.features));
    }
}

// Tables are handed out exactly for the forms this processor runs, each labelled with its form;
// the chosen table is the chosen form's.
TEST(KernelTableTest, OnlySupportedFormsAndTheChosenOne) {
    for (KernelForm form : {KernelForm::Avx512, KernelForm::Avx2, KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        EXPECT_EQ(table != nullptr, sabrik::form_supported(form, sabrik::cpu_features()));
        if (table != nullptr) {
            EXPECT_EQ(table->form, form);
        }
    }
    EXPECT_EQ(&sabrik::kernels(), sabrik::form_kernels(sabrik::kernel_form()));
}

}  // namespace
