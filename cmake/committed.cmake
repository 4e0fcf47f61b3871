# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# For the release scripts: fails, naming them, while tracked files in
# source_dir have changes not committed, which a tarball of HEAD would
# leave out while carrying the new name over the old contents.
function(hello_require_committed source_dir git release)
  execute_process(COMMAND "${git}" -C "${source_dir}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changed COMMAND_ERROR_IS_FATAL ANY)
  if(changed)
    message(FATAL_ERROR "Not writing ${release}.tar.gz: these tracked files have changes not committed, "
      "which the tarball of HEAD would leave out:\n${changed}")
  endif()
endfunction()
