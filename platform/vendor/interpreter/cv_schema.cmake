# Copies a command schema of the vision library into the build tree with the
# package renamed npu_sim and its import following the renamed files:
# cmake -DIN=<schema> -DOUT=<copy> -P cv_schema.cmake
file(READ ${IN} text)
string(REPLACE "package npu_instructor;" "package npu_sim;" text "${text}")
string(REPLACE "import \"cmd.proto\";" "import \"npu_sim_cmd.proto\";" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
