B# fake: chapters=<%CHAPTER_PATH%>
# fake: item_seconds=0.25
Root("<%GOODS_DIR%>", "<%GOODS_DIR_WO_DELIM%>")
Music("<%BGM_FILE%>")
<%LOOP%>
Return(last)
