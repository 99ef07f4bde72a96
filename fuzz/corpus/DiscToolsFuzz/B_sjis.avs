BƒeƒXƒg "<%GOODS_DIR%>"
